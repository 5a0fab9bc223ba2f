#pragma once
// How far the agent may go in a conversation nobody watches on the computer
// (scheduled runs, chat turns): the approval and sandbox members that the
// scheduler and the chat router write into their requests, and the surface
// that tells the model server where a turn comes from.

#include <cstdint>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::hub {

// When the agent must ask before acting ("approvalPolicy").
enum class ApprovalMode : std::uint8_t { OnRequest = 0, Untrusted = 1, Never = 2 };
// What the command sandbox allows ("sandbox").
enum class SandboxMode : std::uint8_t { WorkspaceWrite = 0, ReadOnly = 1, DangerFullAccess = 2 };

struct TurnPolicy {
  bool network_access = false;  // may commands in the sandbox use the network
  ApprovalMode approval = ApprovalMode::OnRequest;
  SandboxMode sandbox = SandboxMode::WorkspaceWrite;
};

std::string_view approval_name(ApprovalMode mode);  // "on-request", "untrusted", "never"
std::string_view sandbox_name(SandboxMode mode);    // "workspace-write", "read-only", "danger-full-access"

// The "sandboxPolicy" object for turn/start.
json::Value sandbox_policy_object(const TurnPolicy& policy);

// Each sets its members in `params` (an object), replacing members of the same name.
// thread/start and thread/resume: "approvalPolicy" and "sandbox".
void put_turn_policies(const TurnPolicy& policy, json::Value& params);
// turn/start: "approvalPolicy" and "sandboxPolicy".
void put_sandbox_policy(const TurnPolicy& policy, json::Value& params);
// turn/start: "responsesapiClientMetadata" = {"zqv_surface": surface}.
void put_surface_metadata(std::string_view surface, json::Value& params);

// Whether a tool server goes online for the agent (the web server: searches
// and pages): a conversation that may not go online has it switched off.
bool goes_online(std::string_view server);

// What a conversation's own permissions (else the defaults) let it use of
// the agent's tool servers.
struct ServerAccess {
  bool online = false;  // the server that goes online
  bool tools = true;    // the person's skills and apps at all
};

// Whether a conversation with `access` may use the tool server.
bool server_allowed(std::string_view server, const ServerAccess& access);

}  // namespace zqv::hub
