/*
 * Decides whether a folder may become a workspace by comparing resolved paths, so that two
 * spellings of one place are judged alike. The candidate is resolved first, then compared with the
 * default workspace, the user's home, the agent's home and the system folders, in that order; the
 * first rule that applies gives the answer. Nothing is cached: each check resolves these places
 * again and lists the root folder anew.
 */
#include "zqv-runtime/home/workspace_check.hpp"

#include <system_error>

#include "zqv-core/fs/paths.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kSystemFolders[] = {"/bin", "/boot", "/dev", "/etc", "/opt", "/proc", "/root",
                                          "/run", "/sbin", "/srv", "/sys", "/usr", "/var"};
constexpr const char* kUserSystemFolders[] = {".config", ".local", ".cache"};

std::optional<stdfs::path> resolved(const stdfs::path& path) {
  Result<stdfs::path> canonical = fs::canonical_path(path);
  if (!canonical) return std::nullopt;
  return std::move(canonical).value();
}

Error refusal(std::string_view code, const stdfs::path& folder) {
  return Problem(code).with_string_param("folder", text::path_text(folder)).into_error();
}

}  // namespace

std::vector<stdfs::path> protected_system_folders(const std::optional<stdfs::path>& user_home) {
  std::vector<stdfs::path> candidates(std::begin(kSystemFolders), std::end(kSystemFolders));
  std::error_code ec;
  // An error while listing the root ends the loop and keeps the candidates gathered so far; the
  // fixed names are already in the list.
  for (stdfs::directory_iterator it("/", ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with("lib")) candidates.push_back(it->path());
  }
  if (user_home)
    for (const char* name : kUserSystemFolders) candidates.push_back(*user_home / name);

  // A system folder that holds the user's home folder (/root for root, /var
  // where homes live under /var/home) would refuse every folder of the user.
  const std::optional<stdfs::path> home = user_home ? resolved(*user_home) : std::nullopt;
  std::vector<stdfs::path> folders;
  for (const stdfs::path& candidate : candidates) {
    std::optional<stdfs::path> folder = resolved(candidate);
    if (folder && !(home && fs::starts_with_components(*home, *folder))) folders.push_back(std::move(*folder));
  }
  return folders;
}

Result<stdfs::path> check_workspace_folder(const stdfs::path& candidate, const std::optional<stdfs::path>& user_home,
                                           const stdfs::path& agent_home, const stdfs::path& default_workspace) {
  const std::vector<stdfs::path> system_folders = protected_system_folders(user_home);

  Result<stdfs::path> canonical = fs::canonical_path(candidate);
  if (!canonical) {
    return fail(Problem("workspaceMissing")
                    .with_string_param("folder", text::path_text(candidate))
                    .with_detail(canonical.error().full_text())
                    .into_error());
  }
  const stdfs::path folder = std::move(canonical).value();
  std::error_code ec;
  // With an error code is_directory returns false instead of throwing, so a folder whose status
  // can't be read is refused as missing too.
  if (!stdfs::is_directory(folder, ec)) return fail(refusal("workspaceMissing", folder));

  // This comes before the refusals below, so the default workspace passes even where it lies
  // inside the agent's home. The path is returned as the caller gave it, not resolved.
  if (std::optional<stdfs::path> workspace = resolved(default_workspace); workspace && *workspace == folder)
    return default_workspace;

  const std::optional<stdfs::path> home = user_home ? resolved(*user_home) : std::nullopt;
  // With the home at /home/ann, both /home and /home/ann are refused here, while /home/ann/work
  // goes on. The root is tested separately because the home may be unknown.
  if ((home && fs::starts_with_components(*home, folder)) || folder == folder.root_path())
    return fail(refusal("workspaceTooBroad", folder));

  // Both directions count: with the agent's home at /data/agent, the folders /data, /data/agent
  // and /data/agent/x are all refused.
  if (std::optional<stdfs::path> agent = resolved(agent_home);
      agent && (fs::starts_with_components(*agent, folder) || fs::starts_with_components(folder, *agent)))
    return fail(refusal("workspaceAppData", folder));

  for (const stdfs::path& system : system_folders)
    if (fs::starts_with_components(folder, system)) return fail(refusal("workspaceSystem", folder));

  return folder;
}

bool is_plain_folder_name(std::string_view text) {
  // Both dot names consist of allowed characters, so the loop below would accept them.
  if (text.empty() || text == "." || text == "..") return false;
  for (char c : text) {
    // Spelled out as ranges so the answer doesn't depend on the locale; a slash or a non-ASCII
    // byte fails.
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace zqv::runtime::home
