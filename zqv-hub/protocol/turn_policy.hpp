#pragma once
// How far the agent may go in a conversation: the approval and sandbox
// members that the scheduler and the chat router write into their requests,
// the surface that tells the model server where a turn comes from, and the
// tool servers' configuration that a conversation's permissions give it,
// whoever opens it (the window's relay, the chat router, the scheduler).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Whether a tool server is one of the person's skills and apps: every one
// but the follow-ups ("schedule") and the reader of the files sent with a
// message ("documents"), which a conversation's permissions leave alone.
bool is_app_server(std::string_view server);

// How the tools a conversation keeps ask before they run.
enum class ToolAsking : std::uint8_t {
  AsConfigured = 0,  // as the agent's configuration says
  Ask = 1,           // before each call ("prompt")
  GoAhead = 2,       // never ("approve")
};

// What a conversation's own permissions (else the defaults) let it use of
// the agent's tool servers.
struct ServerAccess {
  bool online = false;  // the server that goes online
  bool tools = true;    // the person's skills and apps at all
  ToolAsking asking = ToolAsking::AsConfigured;
};

// A conversation's permissions that bear on its tool servers.
struct ToolSwitches {
  bool online = false;
  bool tools = true;       // skills and apps at all
  bool ask_tools = false;  // each asks before it runs
};

// What `switches` let a conversation use: with `ask_tools` each tool asks
// first; without, each goes ahead where Settings has tools ask
// (`asks_by_default`), and otherwise asks as the agent's configuration says
// (a server or a tool the person set to ask still does).
ServerAccess conversation_access(const ToolSwitches& switches, bool asks_by_default);

// Whether a conversation with `access` may use the tool server.
bool server_allowed(std::string_view server, const ServerAccess& access);

// The "config" of a conversation's tool servers, the one rule every road
// that opens a conversation (the window, the chat apps, the scheduler)
// applies to every tool server the agent runs: each app server that
// `access` doesn't allow is switched off ("mcp_servers.<name>.enabled":
// false), and each other one asks as `access` says
// ("mcp_servers.<name>.default_tools_approval_mode": "prompt" or
// "approve"). Servers that aren't apps are left out, and so is a name the
// configuration can't hold.
json::Value servers_config(const std::vector<std::string>& names, const ServerAccess& access);

}  // namespace zqv::hub
