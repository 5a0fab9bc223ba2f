/*
 * Builds the page's problems for internal failures and for sending; the "mailSend" overloads all
 * end in the one that takes a reason and a detail and leaves an empty detail out.
 */
#include "zqv-mail/page/detail/reply.hpp"

namespace zqv::mail {

Problem internal_problem(const Error& error) { return Problem("internal").with_detail(error.full_text()); }

Problem mail_send_problem(std::string_view reason, std::string_view detail) {
  Problem problem = Problem("mailSend").with_str_param("reason", reason);
  if (!detail.empty()) problem = std::move(problem).with_detail(detail);
  return problem;
}

// Only the kind other passes its text on as detail.
Problem mail_send_problem(const SendError& error) {
  return mail_send_problem(error.reason(), error.kind == SendError::Kind::other ? error.text : std::string());
}

Problem mail_send_problem(const DraftProblem& problem) { return mail_send_problem(problem.reason(), problem.entry); }

}  // namespace zqv::mail
