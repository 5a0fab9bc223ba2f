#pragma once
// The error values that the desktop's commands share, so each is worded the
// same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/dispatch/reply.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::desktop {

// The error as a problem: its own, or "internal" with its full text.
Error as_problem(const Error& error);

// A table call's answer as the page takes it: its value, or its error as a problem.
dispatch::Reply value_or_problem(Result<json::Value> answer);

// "internal" with the text as its detail.
Problem problem_internal_text(std::string_view text);

// Strict boolean parameters of the gateway methods "setResumeDesktop" and "setPrivate".
Result<bool> read_allow_flag(const json::Value* value);
Result<bool> read_private_flag(const json::Value* value);

}  // namespace zqv::desktop
