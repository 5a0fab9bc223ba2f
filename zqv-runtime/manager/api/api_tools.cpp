// The agent's tool servers and the person's own skills, as the add-ons page
// edits them.

#include <algorithm>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addon_state/addon_state.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/home/skills.hpp"
#include "zqv-runtime/manager/api/detail/api_table.hpp"

namespace zqv::runtime {
namespace {

Result<std::vector<McpServerView>> mcp_servers(const MethodCall&, Addons& addons) {
  return home::read_mcp_servers(addons.codex_home());
}

// The name is checked before anything is read, and the entry already stored under it is fetched
// because whether to ask depends on how the new input compares with it. The person is shown the
// command line of the new transport, not the stored one. A refusal returns through ZQV_CHECK, so
// save_server isn't reached.
Result<void> save_mcp_server(const MethodCall& c, Addons& addons) {
  ZQV_TRY(McpServerInput input, c.params.required<McpServerInput>("server"));
  ZQV_CHECK(home::check_user_editable_server(input.name));
  ZQV_TRY(std::optional<McpServerView> stored, home::find_mcp_server(addons.codex_home(), input.name));
  if (home::mcp_save_needs_confirmation(stored, input))
    ZQV_CHECK(c.confirm(ConfirmMcpServer{input.name, home::command_line_text(input.transport)}));
  return addons.save_server(input);
}

Result<void> remove_mcp_server(const MethodCall& c, Addons& addons) {
  ZQV_TRY(std::string name, c.params.required<std::string>("name"));
  ZQV_CHECK(home::check_user_editable_server(name));
  return addons.remove_server(name);
}

// A marketplace name is refused whichever way the switch is meant to go, even before "enabled" is
// read. Other names go on to the shared helper, which decides whether to ask.
Result<void> set_mcp_server_enabled(const MethodCall& c, Addons& addons) {
  ZQV_TRY(std::string name, c.params.required<std::string>("name"));
  if (home::is_marketplace_server_name(name))
    return fail(Problem("mcpFromMarketplace").with_str_param("name", name).into_error());
  ZQV_TRY(bool enabled, c.params.required<bool>("enabled"));
  return enable_server_with_confirmation(c, addons, name, enabled);
}

// The tools an installed add-on's server must always ask about.
std::vector<std::string> marketplace_ask_tools(const Addons& addons, std::string_view server) {
  // This test has to stay ahead of the substr below, which drops three leading characters and
  // would throw on a name shorter than that.
  if (!home::is_marketplace_server_name(server)) return {};
  // What follows the three-character prefix is the add-on's id: a ten-character server name gives
  // an id of seven.
  const std::string id(server.substr(3));
  for (const addons::InstalledAddon& addon : addons::load_installed(addons.context())) {
    if (addon.id != id) continue;
    for (const addons::Part& part : addon.got.item.provides) {
      // The first server part in the add-on's list decides, remote or sandboxed; parts of other
      // kinds are passed over. The list is returned by value, so it doesn't depend on the loaded
      // add-ons staying alive.
      if (const auto* remote = std::get_if<addons::RemoteServerPart>(&part)) return remote->tools.ask;
      if (const auto* tool = std::get_if<addons::SandboxedServerPart>(&part)) return tool->tools.ask;
    }
  }
  // Reached when no installed add-on has this id, or when the one that has it provides no server
  // part.
  return {};
}

// Going back to "prompt" needs no look at the add-on, since it only makes a tool ask. Only
// "approve" is held against the add-on's own list: if that list names "sweep_all", approving
// "sweep_all" is refused while its other tools can still be approved.
Result<void> set_mcp_tool_approval(const MethodCall& c, Addons& addons) {
  ZQV_TRY(std::string name, c.params.required<std::string>("name"));
  ZQV_TRY(std::string tool, c.params.required<std::string>("tool"));
  ZQV_TRY(std::string mode, c.params.required<std::string>("mode"));
  // The match is exact, so "Prompt" or an empty text is a bad request.
  if (mode != "prompt" && mode != "approve")
    return fail(Problem::bad_request_owned("mode must be \"prompt\" or \"approve\"").into_error());
  if (mode != "prompt") {
    const std::vector<std::string> ask = marketplace_ask_tools(addons, name);
    if (std::find(ask.begin(), ask.end(), tool) != ask.end())
      return fail(Problem("mcpFromMarketplace").with_str_param("name", name).into_error());
  }
  return addons.set_tool_mode(name, tool, mode);
}

Result<Skill> skill(const MethodCall& c, Addons& addons) {
  ZQV_TRY(std::string name, c.params.required<std::string>("name"));
  return home::read_skill(addons.codex_home(), name);
}

// "create" separates a new skill from an edit. When it is true, a name already in use is refused,
// so a new skill doesn't replace an old one; when it is false or left out, the existence check is
// skipped and the save goes ahead under that name.
Result<void> save_skill(const MethodCall& c, Addons& addons) {
  ZQV_TRY(Skill skill, c.params.required<Skill>("skill"));
  ZQV_TRY(std::optional<bool> create, c.params.optional<bool>("create"));
  if (create.value_or(false) && home::skill_exists(addons.codex_home(), skill.name))
    return fail(Problem("skillExists").with_str_param("name", skill.name).into_error());
  return home::save_skill(addons.codex_home(), skill);
}

Result<void> delete_skill(const MethodCall& c, Addons& addons) {
  ZQV_TRY(std::string name, c.params.required<std::string>("name"));
  // A name that can't be a skill's, or no skill has, is refused before the person is asked about it.
  ZQV_CHECK(home::deletable_skill(addons.codex_home(), name));
  // Declining comes back as an error and ends the call here, with the skill untouched.
  ZQV_CHECK(c.confirm(ConfirmDeleteSkill{name}));
  return home::delete_skill(addons.codex_home(), name);
}

}  // namespace

// Asks only when switching on a server that is neither built in nor from the marketplace, because
// that lets a command or address the person entered come into use. Switching off goes through
// without a question. The lookup comes first: it refuses an unknown name and supplies the
// transport the question shows.
Result<void> enable_server_with_confirmation(const MethodCall& c, Addons& addons, const std::string& name,
                                             bool enabled) {
  ZQV_TRY(std::optional<McpServerView> server, home::find_mcp_server(addons.codex_home(), name));
  if (!server) return fail(Problem("mcpUnknown").with_str_param("name", name).into_error());
  if (enabled && !server->builtin && !server->marketplace)
    ZQV_CHECK(c.confirm(ConfirmMcpServer{name, home::command_line_text(server->transport)}));
  return addons.set_server_enabled(name, enabled);
}

void add_tool_methods(MethodTable& table) {
  const auto name = param::name("name").like(R"("sweep")");
  table.add("mcpServers", blocking(mcp_servers))
      .add("saveMcpServer", blocking(save_mcp_server),
           {.params = {param::object<McpServerInput>(
                "server", R"({"name":"sweep","transport":{"kind":"http","url":"http://127.0.0.1:9/mcp"}})")}})
      .add("removeMcpServer", blocking(remove_mcp_server), {.params = {name}})
      .add("setMcpServerEnabled", blocking(set_mcp_server_enabled),
           {.params = {name, param::boolean("enabled")},
            .kept = "the Add-ons page switches a tool server with \"setAddonEnabled\" and its \"server:\" id, which "
                    "asks the same question"})
      .add("setMcpToolApproval", blocking(set_mcp_tool_approval),
           {.params = {name, param::name("tool"), param::name("mode").like(R"("prompt")")},
            .kept = "no screen sets one tool's approval: the approval setting (\"setToolApproval\") sets every "
                    "server's at once"})
      .add("skill", blocking(skill), {.params = {name}})
      .add("saveSkill", blocking(save_skill),
           {.params = {param::object<Skill>("skill", R"({"name":"sweep","description":"d","body":"b"})"),
                       param::boolean("create").optional()}})
      .add("deleteSkill", blocking(delete_skill), {.params = {name}});
}

}  // namespace zqv::runtime
