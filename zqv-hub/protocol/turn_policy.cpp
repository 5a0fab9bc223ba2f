/*
 * Turns a conversation's policy and permissions into the JSON members of the agent's requests. For
 * tool servers, conversation_access first reduces the switches to a ServerAccess, which
 * servers_config then applies to each server name. The functions keep no state; the put_ ones
 * change only the `params` they are given.
 */
#include "zqv-hub/protocol/turn_policy.hpp"

#include <string>

#include "zqv-hub/protocol/detail/line_checks.hpp"

namespace zqv::hub {

std::string_view approval_name(ApprovalMode mode) {
  switch (mode) {
    case ApprovalMode::OnRequest: return "on-request";
    case ApprovalMode::Untrusted: return "untrusted";
    case ApprovalMode::Never: return "never";
  }
  // Reached only by a value outside the enum; it falls back to TurnPolicy's default mode.
  return "on-request";
}

std::string_view sandbox_name(SandboxMode mode) {
  switch (mode) {
    case SandboxMode::WorkspaceWrite: return "workspace-write";
    case SandboxMode::ReadOnly: return "read-only";
    case SandboxMode::DangerFullAccess: return "danger-full-access";
  }
  return "workspace-write";
}

json::Value sandbox_policy_object(const TurnPolicy& policy) {
  switch (policy.sandbox) {
    case SandboxMode::WorkspaceWrite:
      return {{"type", "workspaceWrite"},
              {"writableRoots", json::Value::array()},
              {"networkAccess", policy.network_access},
              {"excludeTmpdirEnvVar", false},
              {"excludeSlashTmp", false}};
    case SandboxMode::ReadOnly: return {{"type", "readOnly"}, {"networkAccess", policy.network_access}};
    // Has no network member, so `network_access` changes nothing in this mode.
    case SandboxMode::DangerFullAccess: return {{"type", "dangerFullAccess"}};
  }
  return nullptr;
}

void put_turn_policies(const TurnPolicy& policy, json::Value& params) {
  params["approvalPolicy"] = std::string(approval_name(policy.approval));
  params["sandbox"] = std::string(sandbox_name(policy.sandbox));
}

void put_sandbox_policy(const TurnPolicy& policy, json::Value& params) {
  params["approvalPolicy"] = std::string(approval_name(policy.approval));
  params["sandboxPolicy"] = sandbox_policy_object(policy);
}

void put_surface_metadata(std::string_view surface, json::Value& params) {
  // Replaces the whole member, so anything it held before is lost.
  params["responsesapiClientMetadata"] = {{"zqv_surface", std::string(surface)}};
}

bool goes_online(std::string_view server) { return server == "web"; }

// Any name not listed here counts as an app, and so falls under the conversation's permissions.
bool is_app_server(std::string_view server) { return server != "schedule" && server != "documents"; }

ServerAccess conversation_access(const ToolSwitches& switches, bool asks_by_default) {
  // The conversation's own wish to ask wins. If only the default asks, GoAhead must be stated,
  // since AsConfigured writes nothing that would override the agent's configuration.
  const ToolAsking asking = switches.ask_tools ? ToolAsking::Ask
                            : asks_by_default  ? ToolAsking::GoAhead
                                               : ToolAsking::AsConfigured;
  return {switches.online, switches.tools, asking};
}

bool server_allowed(std::string_view server, const ServerAccess& access) {
  return access.tools && (access.online || !goes_online(server));
}

json::Value servers_config(const std::vector<std::string>& names, const ServerAccess& access) {
  json::Value config = json::Value::object();
  for (const std::string& name : names) {
    if (!is_app_server(name) || !is_tool_server_name(name)) continue;
    const std::string key = "mcp_servers." + name;
    // A server gets one key at most. With `online` false, `tools` true and Ask, "web" is switched
    // off, another app gets "prompt" and "schedule" was skipped above.
    if (!server_allowed(name, access)) config[key + std::string(kEnabledSuffix)] = false;
    else if (access.asking == ToolAsking::Ask) config[key + std::string(kApprovalModeSuffix)] = "prompt";
    else if (access.asking == ToolAsking::GoAhead) config[key + std::string(kApprovalModeSuffix)] = "approve";
  }
  return config;
}

}  // namespace zqv::hub
