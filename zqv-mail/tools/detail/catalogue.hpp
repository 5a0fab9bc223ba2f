#pragma once
// What the agent is told about the mail tools: the server's instructions and
// the eleven tools with their descriptions and argument schemas. Fixed texts,
// the same whatever the accounts and settings; the tools apply every bound
// and default themselves.

#include <string_view>

#include "zqv-core/json/value.hpp"
#include "zqv-mcp/profiles.hpp"

namespace zqv::mail {

inline constexpr std::string_view MAIL_INSTRUCTIONS = mcp::profiles::kMailInstructions;

// The "errand" argument, shared by the tools of the Mail page's errands.
json::Value errand_property();

// The tools/list array, built once.
const json::Value& mail_tool_catalogue();

}  // namespace zqv::mail
