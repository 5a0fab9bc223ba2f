#pragma once
// Turning problems into command replies, and the error values that the
// desktop's commands share, so each is worded the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/detail/commands.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::desktop {

// A command's error reply: {"code", "params" when there are any, "detail" when present}.
CommandReply problem_to_reply(const Problem& problem);

// "internal" with the text as its detail.
Problem problem_internal_text(std::string_view text);

// Strict boolean parameters of the gateway methods "setResumeDesktop" and "setPrivate".
Result<bool> read_allow_flag(const json::Value* value);
Result<bool> read_private_flag(const json::Value* value);

}  // namespace zqv::desktop
