#pragma once
// The entries add-ons give the agent in "config.toml": a sandboxed tool run
// by the "--tools" role on its installed folder, and a remote MCP server.
// Neither is ever left half written: an entry whose tool approvals can't be
// written is removed again.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-runtime/addons/parts.hpp"
#include "zqv-runtime/addons/plan.hpp"
#include "zqv-runtime/home/agent_home.hpp"

namespace zqv::runtime::home {

struct ToolLaunch {
  std::string name;  // "zq-" + the add-on id
  std::filesystem::path command;
  std::vector<std::string> args;  // the role's, then the add-on id
  std::vector<std::string> only;
  std::vector<std::string> ask;
  std::map<std::string, std::string> env;  // the role's, then ZQV_TOOL_DIR and ZQV_TOOL_APPROVED
};

// The "--tools" role's launch for one installed tool.
ToolLaunch tool_launch(const McpLaunch& role, const std::filesystem::path& addons_dir, std::string_view id,
                       std::string_view version, std::string_view approved, const addons::ToolLimits& limits);

Result<void> write_tool_server(const std::filesystem::path& home, const ToolLaunch& launch, bool enabled,
                               std::string_view approval_mode);

// Adds the entry when the configuration has none of that name.
Result<void> add_remote_addon_server(const std::filesystem::path& home, const addons::RemoteServerEntry& entry,
                                     std::string_view approval_mode);
// Adds the entry, or brings an existing one to the entry's address (its
// sign-in settings dropped when the address changed), then writes its tool
// approvals.
Result<void> update_remote_addon_server(const std::filesystem::path& home, const addons::RemoteServerEntry& entry,
                                        std::string_view approval_mode);

}  // namespace zqv::runtime::home
