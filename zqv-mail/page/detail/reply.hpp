#pragma once
// The problem families of the Mail page's mail failures.

#include <string_view>

#include "zqv-core/dispatch/reply.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-mail/compose.hpp"
#include "zqv-mail/errors.hpp"

namespace zqv::mail {

// "internal" with the error's text: a cache, file or pool failure.
Problem internal_problem(const Error& error);

// "mailSend" with the reason, and the detail when there is one.
Problem mail_send_problem(std::string_view reason, std::string_view detail = {});
Problem mail_send_problem(const SendError& error);
Problem mail_send_problem(const DraftProblem& problem);

}  // namespace zqv::mail
