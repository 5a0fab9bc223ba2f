#pragma once
// Reading and writing "config.toml" in the agent home, and the one lock that
// every read-modify-write of that file holds.

#include <filesystem>
#include <mutex>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/toml/document.hpp"

namespace zqv::runtime::home {

// The process-wide lock around every read-modify-write of config.toml (the
// refresh, the network-access writer and the MCP table writers). A holder
// that throws releases it on the way out.
std::unique_lock<std::mutex> config_lock();

// Writes `bytes` to "<path>.tmp" and renames that over `path`. A failed step
// leaves the ".tmp" file behind for the next write to replace.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

enum class ConfigUse {
  edit,  // the document will be saved back: a file that can't be read is an error
  list,  // only read: a file that can't be read counts as empty
};

// config.toml of `home` as an editable document. A missing file is an empty
// document; text that doesn't parse (or isn't UTF-8) is an error, so a file
// we can't understand is never replaced by one without the user's entries.
Result<toml::Document> read_agent_config(const std::filesystem::path& home, ConfigUse use = ConfigUse::edit);

// Creates `home` with its parents and writes the printed document.
Result<void> save_agent_config(const std::filesystem::path& home, const toml::Document& document);

// Sets `sandbox_workspace_write.network_access` under the lock, outside a
// full refresh.
Result<void> save_network_access(const std::filesystem::path& home, bool allowed);

}  // namespace zqv::runtime::home
