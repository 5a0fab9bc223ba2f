#pragma once
// Turning problems into command replies, and the error values that the
// method dispatchers share, so every dispatcher words them the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/commands.hpp"
#include "zqv-core/json/scalars.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::desktop {

// A command's error reply: {"code", "params" when there are any, "detail" when present}.
CommandReply problem_to_reply(const Problem& problem);

// Errors for the front end.
Problem problem_model_unknown(std::string_view model);
Problem problem_no_component(std::string_view id);
Problem problem_addon_unknown(std::string_view id);
Problem problem_data_missing();
Problem problem_provider_missing();
Problem problem_account_unreadable(std::string_view reader_message);
Problem problem_reply_unreadable(std::string_view reader_message);
Problem problem_internal_text(std::string_view text);
// A file or I/O failure as "internal", its full text as the detail.
Problem internal_problem(const Error& error);

using json::json_as_i64;
using json::keep_if_unquoted;

// Strict boolean parameters of the gateway methods "setResumeDesktop" and "setPrivate".
Result<bool> read_allow_flag(const json::Value* value);
Result<bool> read_private_flag(const json::Value* value);

// The schedule methods' record reading failures.
Problem task_read_problem(std::string_view reader_message);
Problem defaults_read_problem(std::string_view reader_message);

}  // namespace zqv::desktop
