// The agent's tool servers and the person's own skills, as the add-ons page
// edits them.

#include <algorithm>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addon_state/addon_state.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/home/skills.hpp"
#include "zqv-runtime/manager/api_table.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {
namespace {

Result<json::Value> mcp_servers(Manager& m, const Confirmer&, const Params&) {
  ZQV_TRY(std::vector<McpServerView> servers, home::read_mcp_servers(m.codex_home()));
  return value_of(servers);
}

Result<json::Value> save_mcp_server(Manager& m, const Confirmer& confirmer, const Params& p) {
  ZQV_TRY(McpServerInput input, p.required<McpServerInput>("server"));
  // Names that aren't the person's to edit are refused before the stored entry is read or a
  // question is asked.
  ZQV_CHECK(home::check_user_editable_server(input.name));
  ZQV_TRY(std::optional<McpServerView> stored, home::find_mcp_server(m.codex_home(), input.name));
  // The stored entry is empty for a new name, and the comparison with the input decides whether to
  // ask. The question shows the command line of the new input, not of the stored entry.
  if (home::mcp_save_needs_confirmation(stored, input))
    ZQV_CHECK(confirm(confirmer, {"mcpServer", {{"name", input.name}, {"command", home::command_line_text(input.transport)}}}));
  return null_after(home::save_user_mcp_server(m.codex_home(), input, m.addon_context().approval_mode));
}

Result<json::Value> remove_mcp_server(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string name, p.required<std::string>("name"));
  ZQV_CHECK(home::check_user_editable_server(name));
  return null_after(home::remove_mcp_server(m.codex_home(), name));
}

Result<json::Value> set_mcp_server_enabled(Manager& m, const Confirmer& confirmer, const Params& p) {
  ZQV_TRY(std::string name, p.required<std::string>("name"));
  // An add-on's server can't be switched by its server name here. setAddonEnabled does that, with
  // the add-on's own checks and question.
  if (home::is_marketplace_server_name(name))
    return fail(Problem("mcpFromMarketplace").with_str_param("name", name).into_error());
  ZQV_TRY(bool enabled, p.required<bool>("enabled"));
  return enable_server_with_confirmation(m, confirmer, name, enabled);
}

// The tools an installed add-on's server must always ask about.
std::vector<std::string> marketplace_ask_tools(const Manager& m, std::string_view server) {
  if (!home::is_marketplace_server_name(server)) return {};
  // Drops the three-character prefix to get the add-on's id. The name check above has to come
  // first, because substr throws when the name is shorter than three characters.
  const std::string id(server.substr(3));
  for (const addons::InstalledAddon& addon : addons::load_installed(m.addon_context())) {
    if (addon.id != id) continue;
    // The first remote or sandboxed server part decides, and its ask list is returned even when
    // empty. Other kinds of part are passed over.
    for (const addons::Part& part : addon.got.item.provides) {
      if (const auto* remote = std::get_if<addons::RemoteServerPart>(&part)) return remote->tools.ask;
      if (const auto* tool = std::get_if<addons::SandboxedServerPart>(&part)) return tool->tools.ask;
    }
  }
  return {};
}

Result<json::Value> set_mcp_tool_approval(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string name, p.required<std::string>("name"));
  ZQV_TRY(std::string tool, p.required<std::string>("tool"));
  ZQV_TRY(std::string mode, p.required<std::string>("mode"));
  if (mode != "prompt" && mode != "approve")
    return fail(Problem::bad_request_owned("mode must be \"prompt\" or \"approve\"").into_error());
  // Going back to "prompt" is allowed for every tool because it only makes the agent ask.
  // "approve" is refused for a tool on the add-on's ask list, so a caller can't lift that rule. A
  // server that isn't from an add-on has an empty list and passes.
  if (mode != "prompt") {
    const std::vector<std::string> ask = marketplace_ask_tools(m, name);
    if (std::find(ask.begin(), ask.end(), tool) != ask.end())
      return fail(Problem("mcpFromMarketplace").with_str_param("name", name).into_error());
  }
  return null_after(home::set_mcp_tool_mode(m.codex_home(), name, tool, mode));
}

Result<json::Value> skill(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string name, p.required<std::string>("name"));
  ZQV_TRY(Skill found, home::read_skill(m.codex_home(), name));
  return value_of(found);
}

Result<json::Value> save_skill(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(Skill skill, p.required<Skill>("skill"));
  ZQV_TRY(std::optional<bool> create, p.optional<bool>("create"));
  // With "create" set, a name already in use is a problem, so a new skill can't take the place of
  // an existing one. Without it the name isn't checked, which is how an existing skill is edited.
  if (create.value_or(false) && home::skill_exists(m.codex_home(), skill.name))
    return fail(Problem("skillExists").with_str_param("name", skill.name).into_error());
  return null_after(home::save_skill(m.codex_home(), skill));
}

Result<json::Value> delete_skill(Manager& m, const Confirmer& confirmer, const Params& p) {
  ZQV_TRY(std::string name, p.required<std::string>("name"));
  // Asked before the skill is looked up here, so the question shows the name just as the caller
  // sent it.
  ZQV_CHECK(confirm(confirmer, {"deleteSkill", {{"name", name}}}));
  return null_after(home::delete_skill(m.codex_home(), name));
}

}  // namespace

Result<json::Value> enable_server_with_confirmation(Manager& m, const Confirmer& confirmer, const std::string& name,
                                                    bool enabled) {
  ZQV_TRY(std::optional<McpServerView> server, home::find_mcp_server(m.codex_home(), name));
  if (!server) return fail(Problem("mcpUnknown").with_str_param("name", name).into_error());
  // Switching off never asks, and neither do built-in servers or those of add-ons. For a server
  // the person added, the question shows the stored command line, so they see what would run. A
  // refusal leaves the entry as it was.
  if (enabled && !server->builtin && !server->marketplace)
    ZQV_CHECK(confirm(confirmer, {"mcpServer", {{"name", name}, {"command", home::command_line_text(server->transport)}}}));
  return null_after(home::set_mcp_server_enabled(m.codex_home(), name, enabled));
}

// Fills the group's part of the shared table. enable_server_with_confirmation has no entry of its
// own: setMcpServerEnabled and setAddonEnabled reach it from their handlers, so both follow one
// rule about asking.
void add_tool_methods(HandlerTable& table) {
  table.insert({
      {"mcpServers", mcp_servers},
      {"saveMcpServer", save_mcp_server},
      {"removeMcpServer", remove_mcp_server},
      {"setMcpServerEnabled", set_mcp_server_enabled},
      {"setMcpToolApproval", set_mcp_tool_approval},
      {"skill", skill},
      {"saveSkill", save_skill},
      {"deleteSkill", delete_skill},
  });
}

}  // namespace zqv::runtime
