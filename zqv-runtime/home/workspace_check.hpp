#pragma once
// The check a folder passes before the agent may work in it: it must exist,
// must not hold the user's home folder or be a file-system root, must not be
// the agent's home or lie around it, and must not be a system folder.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::runtime::home {

// The system folders no workspace may lie in: /bin, /boot, /dev, /etc,
// every /lib*, /opt, /proc, /root, /run, /sbin, /srv, /sys, /usr, /var, and
// the user's ~/.config, ~/.local and ~/.cache; each resolved, and dropped
// when it doesn't resolve or holds the user's home folder. The root itself is
// refused as too broad.
std::vector<std::filesystem::path> protected_system_folders(const std::optional<std::filesystem::path>& user_home);

// The folder to record, or a refusal carrying a Problem with `folder`:
// "workspaceMissing", "workspaceTooBroad", "workspaceAppData" or
// "workspaceSystem". The default workspace is accepted as given.
Result<std::filesystem::path> check_workspace_folder(const std::filesystem::path& candidate,
                                                     const std::optional<std::filesystem::path>& user_home,
                                                     const std::filesystem::path& agent_home,
                                                     const std::filesystem::path& default_workspace);

// Not empty, not "." or "..", and only ASCII letters, digits, "-", "." and "_".
bool is_plain_folder_name(std::string_view text);

}  // namespace zqv::runtime::home
