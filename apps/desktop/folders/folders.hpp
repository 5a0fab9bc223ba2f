#pragma once
// Where the app keeps its files: the agent home ("ZQV_HOME", else ".marrowby"
// in the user's home folder), the app data folder inside it, the folder an
// earlier version used, the resources folder and the runtime programs folder.

#include <filesystem>
#include <optional>
#include <string>

#include "zqv-core/base/result.hpp"

namespace zqv::desktop {

inline constexpr const char* kAppId = "ai.marrowby.quorlin";

// An environment variable's value; an empty value counts as unset, so that a
// blank variable never turns a folder into the current directory.
std::optional<std::string> env_value(const char* name);

// The agent home, or the error "no home directory".
Result<std::filesystem::path> agent_home_root();

// The app data folder: the recorded one in the desktop process once it is
// fixed, else "app" in the agent home.
Result<std::filesystem::path> app_data_dir();

// Fixes the app data folder for this process; only the first call counts.
void record_app_data_dir(std::filesystem::path dir);

// The folder a tool role keeps its files in: "ZQV_APP_DIR", else app_data_dir().
Result<std::filesystem::path> role_app_dir();

// The folder where an earlier version kept the app's files:
// "$XDG_DATA_HOME/ai.marrowby.quorlin" (default "~/.local/share/...").
Result<std::filesystem::path> earlier_app_dir();

// What ships with the app: the folder of the path that starts it (in a build
// tree the executable's, for an updated app the one that holds its link),
// "<prefix>/share/quorlin" when installed under "<prefix>/bin".
std::optional<std::filesystem::path> resources_dir();
std::filesystem::path resources_dir_for(const std::filesystem::path& executable);

// The local model server's programs: "ZQV_RUNTIME_DIR", else "runtime" in the
// resources folder, else the empty path (program names stay bare).
std::filesystem::path runtime_programs_dir(const std::optional<std::filesystem::path>& resources);

// Which folder the app data lives in: "app" in the agent home unless only the
// earlier folder holds "settings.json" (the move did not take it along).
std::filesystem::path choose_app_data_dir(const std::filesystem::path& agent_home,
                                          const std::optional<std::filesystem::path>& earlier);

}  // namespace zqv::desktop
