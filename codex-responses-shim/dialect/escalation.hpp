#pragma once
// The exec_command argument repairs: dropping an escalation request for a
// plain download when the sandbox already has the network, and dropping a
// "justification" that accompanies no escalation. Plus the two request
// readers the shim uses to build the `EscalationContext`.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// What the reply repairs need to know of the request (built by the shim).
struct EscalationContext {
  // Whitespace-collapsed commands of earlier exec_command calls: a renewed
  // escalation request for one of them (after a sandbox failure) stays.
  std::set<std::string, std::less<>> commands;
  // Whether the conversation says the sandbox lets commands use the network.
  bool network_enabled = false;
};

// The words of the text (split at Unicode white space) joined by single spaces.
std::string collapse_command_whitespace(std::string_view text);

// True for a plain pipeline of downloads and text filters (curl or wget,
// optionally piped through grep, head, jq and the like) with no shell
// substitution: such a command runs in a network-enabled sandbox as is.
bool is_network_command(std::string_view cmd);

// On exec_command "arguments" (JSON text): removes "sandbox_permissions",
// "justification" and "prefix_rule" when the call asks for
// "require_escalated" on a network command that needs no escalation.
// Returns 1 when it changed the arguments, else 0.
std::uint64_t drop_needless_escalation(json::Value& arguments, const EscalationContext& context);

// On exec_command "arguments" (JSON text): removes "justification" unless a
// "sandbox_permissions" goes with it. Returns 1 when it changed them, else 0.
std::uint64_t drop_justification(json::Value& arguments);

// Walks `value` (objects, then their members in key order; arrays) and
// applies `drop_needless_escalation` to every {"type": "function_call",
// "name": "exec_command"} object with "arguments". Returns the changes.
std::uint64_t rewrite_function_call_item(json::Value& value, const EscalationContext& context);

// The same walk applying `drop_justification`.
std::uint64_t rewrite_custom_tool_call_item(json::Value& value);

// Adds the collapsed "cmd" of every "function_call" item named `name` whose
// "arguments" text holds a JSON "cmd" text to `commands`.
void exec_command_cmd(std::span<const json::Value> items, std::string_view name,
                      std::set<std::string, std::less<>>& commands);

// Folds the network statements of the instruction messages ("Network access
// is enabled." / "... restricted.") over `current`: the statement that stands
// last decides; without any the caller's value is returned.
bool network_note_for_message(std::span<const json::Value> items, bool current);

// The same fold over one text (used for "instructions" and each message).
bool network_state_of_text(std::string_view text, bool current);

}  // namespace zqv::shim
