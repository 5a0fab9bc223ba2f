/*
 * Builds problems, carries them inside errors and finds them again, and writes them as text or
 * JSON. Texts are shortened as they enter a problem, so the output functions write the fields as
 * they stand. Most parameter builders end in with_param, which does that shortening; paths go in
 * by their own route with a longer limit. The size checks at the end return ready-made problems as
 * errors.
 */
#include "zqv-core/problem/problem.hpp"

#include <cmath>
#include <memory>

#include "zqv-core/json/text_kind.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv {
namespace {

// The value with each of its texts quoted.
json::Value quoted(json::Value value) {
  // Recurses into arrays and objects, so a text nested at any depth is cut as well. Object keys,
  // numbers, booleans and null pass through unchanged.
  if (value.is_string()) return text::quoted_input(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object())
    for (json::Value& item : value) item = quoted(std::move(item));
  return value;
}

}  // namespace

// The builders work on an rvalue and move it into the returned problem, so a named problem must be
// passed through std::move and is left moved-from.
Problem Problem::with_detail(std::string_view text) && {
  detail = text::quoted_input(text, kDetailChars);
  return std::move(*this);
}

Problem Problem::with_str_param(std::string_view key, std::string_view text) && {
  return std::move(*this).with_param(key, std::string(text));
}

Problem Problem::with_string_param(std::string_view key, std::string text) && {
  return std::move(*this).with_param(key, std::move(text));
}

Problem Problem::with_path_param(std::string_view key, const std::filesystem::path& path) && {
  // Stored directly, because with_param would cut the path to the much shorter limit for ordinary
  // texts.
  params.insert_or_assign(std::string(key), text::quoted_input(text::path_text(path), json::kMaxPathBytes));
  return std::move(*this);
}

Problem Problem::with_u64_param(std::string_view key, std::uint64_t n) && {
  return std::move(*this).with_param(key, n);
}

Problem Problem::with_u16_param(std::string_view key, std::uint16_t n) && {
  return std::move(*this).with_param(key, static_cast<std::uint64_t>(n));
}

Problem Problem::with_f64_param(std::string_view key, double x) && {
  // JSON has no NaN or infinity, so these are stored as null and the key stays present.
  return std::move(*this).with_param(key, std::isfinite(x) ? json::Value(x) : json::Value(nullptr));
}

Problem Problem::with_param(std::string_view key, json::Value value) && {
  params.insert_or_assign(std::string(key), quoted(std::move(value)));
  return std::move(*this);
}

Problem Problem::bad_request(std::string_view detail) { return Problem("badRequest").with_detail(detail); }

Problem Problem::bad_request_owned(std::string detail) {
  Problem p("badRequest");
  // A text never has more characters than bytes, so one of at most 4096 bytes is within the limit
  // and is moved in without quoting.
  p.detail = detail.size() <= kDetailChars ? std::move(detail) : text::quoted_input(detail, kDetailChars);
  return p;
}

// The error shares ownership of a constant copy, so later changes to this problem don't reach it.
Error Problem::into_error() const { return Error(text(), std::make_shared<const Problem>(*this)); }

Problem Problem::from_error(const Error& error) {
  // A found problem is copied with its own code and parameters, and context added to the error on
  // the way is not included.
  if (const Problem* found = error.find_problem()) return *found;
  return Problem("internal").with_detail(error.full_text());
}

std::string Problem::text() const {
  std::string out = code;
  if (!params.empty()) {
    out += ' ';
    out += json::to_compact(json::Value(params));
  }
  if (detail) {
    out += ": ";
    out += *detail;
  }
  return out;
}

Result<void> Problem::write_json(std::string& out) const { return json::append_compact(*this, out); }

Result<json::Value> problem_to_value(const Problem& problem) { return json::to_value(problem); }

Error attachment_too_large_problem(std::string_view name) {
  return Problem("attachmentTooLarge")
      .with_str_param("name", name)
      .with_u64_param("maxMib", kAttachmentMaxMib)
      .into_error();
}

Error skill_too_large_problem() {
  return Problem("skillTooLarge")
      .with_u64_param("maxMib", kSkillMaxMib)
      .with_u64_param("maxFiles", kSkillMaxFiles)
      .into_error();
}

Error server_exited_error() { return Problem("serverExited").into_error(); }

Result<void> check_attachment_size(std::string_view name, std::uint64_t bytes) {
  // The comparison is strict: 20971520 bytes pass and 20971521 fail.
  if (bytes > kAttachmentMaxMib * 1024 * 1024) return fail(attachment_too_large_problem(name));
  return {};
}

Result<void> check_skill_size(std::uint64_t files, std::uint64_t bytes) {
  // Either limit alone is enough to refuse: 2001 files fail even at one byte in total.
  if (files > kSkillMaxFiles || bytes > kSkillMaxMib * 1024 * 1024) return fail(skill_too_large_problem());
  return {};
}

}  // namespace zqv
