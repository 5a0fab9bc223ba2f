#include "apps/desktop/problems.hpp"

#include <limits>

namespace zqv::desktop {
namespace {

Result<bool> strict_flag(const json::Value* value, std::string_view detail) {
  if (value == nullptr || !value->is_boolean()) return fail(Problem::bad_request(detail).into_error());
  return value->get<bool>();
}

}  // namespace

CommandReply problem_to_reply(const Problem& problem) {
  std::string json;
  if (auto written = problem.write_json(json); !written) {
    return CommandReply::error_text(written.error().message());
  }
  return CommandReply::error(std::move(json));
}

Problem problem_model_unknown(std::string_view model) {
  return Problem("modelUnknown").with_str_param("model", model);
}

Problem problem_no_component(std::string_view id) {
  return Problem::bad_request_owned("no component '" + std::string(id) + "'");
}

Problem problem_addon_unknown(std::string_view id) { return Problem("addonUnknown").with_str_param("id", id); }

Problem problem_data_missing() { return Problem::bad_request("parameter 'data' is missing"); }

Problem problem_provider_missing() { return Problem::bad_request("'provider' is missing"); }

Problem problem_account_unreadable(std::string_view reader_message) {
  return Problem::bad_request_owned("the account can't be read: " + std::string(reader_message));
}

Problem problem_reply_unreadable(std::string_view reader_message) {
  return Problem::bad_request_owned("the reply can't be read: " + std::string(reader_message));
}

Problem problem_internal_text(std::string_view text) { return Problem("internal").with_detail(text); }

Problem internal_problem(const Error& error) { return problem_internal_text(error.full_text()); }

Result<bool> read_allow_flag(const json::Value* value) {
  return strict_flag(value, "'allow' must be true or false");
}

Result<bool> read_private_flag(const json::Value* value) {
  return strict_flag(value, "'private' must be true or false");
}

Problem task_read_problem(std::string_view reader_message) {
  return Problem::bad_request_owned("the task can't be read: " + std::string(reader_message));
}

Problem defaults_read_problem(std::string_view reader_message) {
  return Problem::bad_request_owned("the defaults can't be read: " + std::string(reader_message));
}

}  // namespace zqv::desktop
