#pragma once
// The network note and the facts behind dropping needless escalations. The
// agent tells the model "Network access is enabled." when its sandbox may use
// the network; models still ask to leave the sandbox for plain downloads. The
// note tells them not to, and the reply repair drops such requests for plain
// curl/wget pipelines (dialect/escalation.hpp).

#include <string>
#include <string_view>

#include "codex-responses-shim/dialect/escalation.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

inline constexpr std::string_view network_enabled_statement = "Network access is enabled.";
inline constexpr std::string_view network_note =
    " Commands that use the network (curl, wget, git clone, package installs) run inside the sandbox "
    "without approval: run them as usual, without `sandbox_permissions`. Ask to run a command outside "
    "the sandbox only after it has failed because of the sandbox.";

// Puts the note after every network-enabled statement not already followed
// by it. True when it inserted one.
bool network_access_note(std::string& text);

// The same over the request's instruction texts: "instructions" and the
// content of its instruction messages. True when anything changed.
bool add_network_note(json::Value& request);

// Whether the instruction texts leave the network enabled (the statement that
// stands last decides), and then the earlier commands of `tool_name` calls.
EscalationContext gather_network_hints(const json::Value& request, std::string_view tool_name);

}  // namespace zqv::shim
