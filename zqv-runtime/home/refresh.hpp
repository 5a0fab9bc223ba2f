#pragma once
// The agent home refresh: brings the agent's home folder in line with the
// runtime's state in one pass and tells the caller whether the running
// app-server must be launched again. Each file is written only when its
// text changed, so an unchanged refresh writes nothing.

#include <filesystem>

#include "zqv-core/base/result.hpp"
#include "zqv-runtime/home/agent_home.hpp"

namespace zqv::runtime::home {

// Writes the model catalog file and config.toml (under the config lock, the
// "skills" entry from the skills index as it is then), retires the agent's
// own system skills and, while plugins are off, clears the agent's plugin
// synchronisation leftovers. A config.toml that doesn't parse fails the
// refresh and stays as it was.
Result<RefreshOutcome> refresh_agent_home(const std::filesystem::path& home, const CodexHomeInput& input);

// Removes .tmp/plugins, .tmp/plugins.sha, .tmp/plugins.sync.lock and the
// clone and backup folders in .tmp older than ten minutes. Errors are ignored.
void clear_plugin_sync(const std::filesystem::path& home);

// Removes skills/.system/NAME for each system skill name, without following
// links. Errors are ignored.
void remove_system_skills(const std::filesystem::path& home);

}  // namespace zqv::runtime::home
