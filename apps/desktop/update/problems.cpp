/*
 * Builds the problems that the updater reports, each from a fixed code, the parameters that the
 * page's text needs, and a detail in plain words. Most are made where a step finds its own reason
 * to stop. `step_problem` serves the end of a step, where any error has to become a problem, and
 * it keeps a more exact one if the error already carries it.
 */
#include "apps/desktop/update/problems.hpp"

#include <cstdint>
#include <string>

namespace zqv::update {
namespace {

// A feed address may carry the running version or an installation's
// token in its query: the page names the address without it.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

Problem not_configured_problem() { return Problem("updateNotConfigured").with_detail("updates aren't configured"); }

Problem feed_insecure_problem(std::string_view url) {
  // Cut at the first "?" or "#": "/feed.json?v=1.4.0" becomes "/feed.json". An address with
  // neither is kept whole. The view points into the caller's text, so the detail makes its own
  // string.
  const std::string_view shown = without_query(url);
  return Problem("updateFeedInsecure")
      .with_str_param("url", shown)
      .with_detail("the update address is not secure: " + std::string(shown));
}

Problem feed_unreachable_problem(std::string_view url, const Error& why) {
  return Problem("endpointUnreachable").with_str_param("url", without_query(url)).with_detail(why.full_text());
}

Problem feed_answered_problem(std::string_view url, int status) {
  return Problem("endpointAnsweredError")
      .with_str_param("url", without_query(url))
      .with_u16_param("status", static_cast<std::uint16_t>(status))
      .with_detail("the update feed answered with status " + std::to_string(status));
}

Problem feed_unreadable_problem(std::string_view why) { return Problem("updateFeedUnreadable").with_detail(why); }

Problem download_insecure_problem() {
  return Problem("updateDownloadInsecure").with_detail("the update is not offered over a secure connection");
}

// Nothing a new try over the network would mend.
Problem signature_refused_problem() {
  return Problem("updateSignatureRefused").with_detail("the update's signature doesn't verify with this build's key");
}

Problem not_ready_problem() { return Problem("updateNotReady").with_detail("no update is ready"); }

Problem withdrawn_problem() { return Problem("updateWithdrawn").with_detail("this update is no longer offered"); }

Problem superseded_problem(std::string_view newer_version) {
  return Problem("updateSuperseded")
      .with_str_param("version", newer_version)
      .with_detail("a newer version came out; it is being downloaded");
}

Problem package_unreadable_problem(const Error& why) {
  return Problem("updatePackageUnreadable").with_detail(why.full_text());
}

// Shares its code with the downloader's digest failure, so the page has one text for a damaged
// file, whether it is found during the download or at install.
Problem package_damaged_problem(std::string_view why) { return Problem("checksumMismatch").with_detail(why); }

Problem folder_not_writable_problem(const std::filesystem::path& folder) {
  return Problem("updateFolderNotWritable")
      .with_path_param("folder", folder)
      .with_detail("the update can't be installed: the folder " + folder.string() +
                   " can't be written (is Quorlin installed by a system package? Update it with that package "
                   "manager)");
}

Problem step_problem(UpdateStep step, const Error& error) {
  // A carried problem wins over the step's code: a full disk found while writing the artifact
  // keeps its own code and doesn't turn into "updateDownloadFailed". It is returned as a copy,
  // because the pointer leads into `error`.
  if (const Problem* carried = error.find_problem()) return *carried;
  // The install code is the starting value, which is why the install case below only breaks.
  const char* code = "updateInstallFailed";
  switch (step) {
    case UpdateStep::check: code = "updateCheckFailed"; break;
    case UpdateStep::download: code = "updateDownloadFailed"; break;
    case UpdateStep::install: break;
  }
  return Problem(code).with_detail(error.full_text());
}

}  // namespace zqv::update
