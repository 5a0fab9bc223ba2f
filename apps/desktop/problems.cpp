/*
 * Brings errors into the one problem form the page takes, and reads the gateway's boolean flags
 * through a shared check that differs only in its message.
 */
#include "apps/desktop/problems.hpp"

namespace zqv::desktop {
namespace {

Result<bool> strict_flag(const json::Value* value, std::string_view detail) {
  // A null pointer, 0, 1 and the text "true" all get the same bad request; nothing is converted.
  if (value == nullptr || !value->is_boolean()) return fail(Problem::bad_request(detail).into_error());
  return value->get<bool>();
}

}  // namespace

Error as_problem(const Error& error) { return Problem::from_error(error).into_error(); }

dispatch::Reply value_or_problem(Result<json::Value> answer) {
  if (!answer) return fail(as_problem(answer.error()));
  return dispatch::Answer(std::move(*answer));
}

Problem problem_internal_text(std::string_view text) { return Problem("internal").with_detail(text); }

Result<bool> read_allow_flag(const json::Value* value) { return strict_flag(value, "'allow' must be true or false"); }

Result<bool> read_private_flag(const json::Value* value) {
  return strict_flag(value, "'private' must be true or false");
}

}  // namespace zqv::desktop
