#pragma once
// The updater's failures as the page reads them: each a problem whose code
// the catalogs know, so the page can say in its own language what stopped
// the update (the connection, the feed, a refused signature, the disk, the
// app's folder, ...), with the updater's own words as the detail. The
// downloader's problems ("network", "diskFull", "checksumMismatch", "io")
// serve the download as they are.

#include <filesystem>
#include <string_view>

#include "zqv-core/base/error.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::update {

// The step a failure ended.
enum class UpdateStep { check, download, install };

// The feed check. `url` is the feed's address; its query is left out.
Problem not_configured_problem();                                          // "updateNotConfigured"
Problem feed_insecure_problem(std::string_view url);                       // "updateFeedInsecure" {url}
Problem feed_unreachable_problem(std::string_view url, const Error& why);  // "endpointUnreachable" {url}
Problem feed_answered_problem(std::string_view url, int status);           // "endpointAnsweredError" {url, status}
Problem feed_unreadable_problem(std::string_view why);                     // "updateFeedUnreadable"

// The download.
Problem download_insecure_problem();  // "updateDownloadInsecure"
Problem signature_refused_problem();  // "updateSignatureRefused"

// The install.
Problem not_ready_problem();                                               // "updateNotReady"
Problem withdrawn_problem();                                               // "updateWithdrawn"
Problem superseded_problem(std::string_view newer_version);                // "updateSuperseded" {version}
Problem package_unreadable_problem(const Error& why);                      // "updatePackageUnreadable"
Problem package_damaged_problem(std::string_view why);                     // "checksumMismatch"
Problem folder_not_writable_problem(const std::filesystem::path& folder);  // "updateFolderNotWritable" {folder}

// Any failure of a step: the problem the error carries, else the step's own
// ("updateCheckFailed", "updateDownloadFailed", "updateInstallFailed") with
// the error's words as the detail.
Problem step_problem(UpdateStep step, const Error& error);

}  // namespace zqv::update
