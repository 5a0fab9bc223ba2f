/*
 * Turns add-on tools and remote add-on servers into MCP server entries of the agent's
 * configuration. A local tool takes two calls: tool_launch merges the role's command with the
 * add-on's id, folder and limits, and write_tool_server stores that record as a stdio entry. A
 * remote server goes through the add or the update function, which both look up the name first and
 * build the same HTTP input. The server entry is written before its tool approvals.
 */
#include "zqv-runtime/home/addon_servers.hpp"

#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/addons/archive.hpp"
#include "zqv-runtime/home/mcp_table.hpp"

namespace zqv::runtime::home {
namespace {

// Writes the approvals; on failure the entry goes again so it never stays without them.
Result<void> approvals_or_remove(const std::filesystem::path& home, const std::string& name,
                                 const std::vector<std::string>& only, const std::vector<std::string>& ask) {
  Result<void> approvals = set_mcp_tool_approval(home, name, only, ask);
  if (!approvals) {
    (void)remove_mcp_server(home, name);
    return approvals;
  }
  return {};
}

McpServerInput http_input(const addons::RemoteServerEntry& entry, bool enabled) {
  return McpServerInput{entry.server, HttpTransport{entry.url}, {}, enabled};
}

}  // namespace

ToolLaunch tool_launch(const McpLaunch& role, const std::filesystem::path& addons_dir, std::string_view id,
                       std::string_view version, std::string_view approved, const addons::ToolLimits& limits) {
  ToolLaunch launch{addons::addon_server_name(id), role.command, role.args, limits.only, limits.ask, {}};
  launch.args.emplace_back(id);
  // Assigned by key: a name that comes twice in the role's list keeps its last value, and the two
  // variables set below win over role values of the same name.
  for (const auto& [name, value] : role.env) launch.env[name] = value;
  launch.env["ZQV_TOOL_DIR"] = text::path_text(addons::tool_dir(addons_dir, id, version));
  launch.env["ZQV_TOOL_APPROVED"] = std::string(approved);
  return launch;
}

Result<void> write_tool_server(const std::filesystem::path& home, const ToolLaunch& launch, bool enabled,
                               std::string_view approval_mode) {
  McpServerInput input{launch.name, StdioTransport{text::path_text(launch.command), launch.args}, {}, enabled};
  for (const auto& [name, value] : launch.env) input.env[name] = value;
  ZQV_CHECK(write_mcp_server(home, input, approval_mode));
  ZQV_CHECK(clear_mcp_server_oauth(home, launch.name));
  return approvals_or_remove(home, launch.name, launch.only, launch.ask);
}

Result<void> add_remote_addon_server(const std::filesystem::path& home, const addons::RemoteServerEntry& entry,
                                     std::string_view approval_mode) {
  ZQV_TRY(const auto existing, find_mcp_server(home, entry.server));
  // An entry of this name stays untouched, whatever its address, and the call still succeeds.
  if (existing) return {};
  ZQV_CHECK(write_mcp_server(home, http_input(entry, true), approval_mode));
  if (entry.only.empty() && entry.ask.empty()) return {};
  return approvals_or_remove(home, entry.server, entry.only, entry.ask);
}

Result<void> update_remote_addon_server(const std::filesystem::path& home, const addons::RemoteServerEntry& entry,
                                        std::string_view approval_mode) {
  ZQV_TRY(const auto existing, find_mcp_server(home, entry.server));
  if (!existing) return add_remote_addon_server(home, entry, approval_mode);
  const auto* http = std::get_if<HttpTransport>(&existing->transport);
  // A stdio entry gives null here and is replaced like one with another address. The `enabled`
  // choice carries over, while a newly added entry starts switched on.
  if (http == nullptr || http->url != entry.url) {
    ZQV_CHECK(write_mcp_server(home, http_input(entry, existing->enabled), approval_mode));
    ZQV_CHECK(clear_mcp_server_oauth(home, entry.server));
  }
  // Called with empty lists too, unlike the add path, because an existing entry may still hold
  // approvals from earlier limits.
  return set_mcp_tool_approval(home, entry.server, entry.only, entry.ask);
}

}  // namespace zqv::runtime::home
