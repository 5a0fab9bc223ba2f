#pragma once
// What the runtime manager hands the agent home refresh, and what the refresh
// answers. The agent (the Codex app-server) reads its whole configuration
// from its home folder: "config.toml" and the model catalog file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zqv-records/settings/list_edits.hpp"

namespace zqv::runtime::home {

// How the agent starts one of this executable's own tool roles.
struct McpLaunch {
  std::filesystem::path command;                         // this executable
  std::vector<std::string> args;                         // the role argument, "--web"
  std::vector<std::pair<std::string, std::string>> env;  // in order ("ZQV_APP_DIR", ...)
  std::optional<bool> enabled;                           // set: overrides the user's choice
  friend bool operator==(const McpLaunch&, const McpLaunch&) = default;
};

struct CodexHomeInput {
  std::string base_url;  // the shim's loopback address + "/v1"
  // The catalog file's models; an entry without context window or vision
  // takes the input's below.
  std::vector<AgentCatalogEntry> models;
  std::string model;                           // the slug config.toml's `model` names
  std::string memory_file;                     // display text of workspace/memory.md
  std::string tool_approval = "approve";       // "approve" or "prompt"
  std::optional<std::string> windows_sandbox;  // none on this platform
  std::map<std::string, McpLaunch> builtin_servers;
  // The skills index the "skills" launch is pointed at, read by the refresh
  // itself (none: that launch is written as given).
  std::optional<std::filesystem::path> skills_index;
  std::map<std::string, std::string> shell_env;  // what installed components provide
  std::uint32_t context_window = 0;
  std::uint32_t max_context_window = 0;  // never below context_window
  bool vision = false;
  bool network_access = false;
  bool plugins = false;
};

struct RefreshOutcome {
  std::vector<std::string> removed_providers;  // dropped "chat" providers, in file order
  bool restart_needed = false;                 // the app-server must be launched again
  bool changed_without_restart = false;        // only the media server's `enabled` changed
  friend bool operator==(const RefreshOutcome&, const RefreshOutcome&) = default;
};

// The agent's own skills that the refresh retires, in this order.
inline constexpr const char* kSystemSkillNames[] = {"openai-docs", "imagegen", "review-agent", "plugin-creator"};

inline constexpr const char* kConfigFileName = "config.toml";
inline constexpr const char* kCatalogFileName = "zqv-model-catalog.json";

}  // namespace zqv::runtime::home
