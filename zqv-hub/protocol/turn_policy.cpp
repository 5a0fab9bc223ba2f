#include "zqv-hub/protocol/turn_policy.hpp"

#include <string>

namespace zqv::hub {

std::string_view approval_name(ApprovalMode mode) {
  switch (mode) {
    case ApprovalMode::OnRequest: return "on-request";
    case ApprovalMode::Untrusted: return "untrusted";
    case ApprovalMode::Never: return "never";
  }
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
  params["responsesapiClientMetadata"] = {{"zqv_surface", std::string(surface)}};
}

bool goes_online(std::string_view server) { return server == "web"; }

bool server_allowed(std::string_view server, const ServerAccess& access) {
  return access.tools && (access.online || !goes_online(server));
}

}  // namespace zqv::hub
