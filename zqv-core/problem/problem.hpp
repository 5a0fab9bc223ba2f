#pragma once
// Problem: the one error value the back end hands to the front end. A stable
// camelCase code, the named values its catalog text needs, and an optional
// technical sentence. Inside the back end a Problem rides in a zqv::Error
// (into_error) and is found again at the command boundary (from_error).
//
// A problem often quotes what it was given (an address, a name, a file), and
// the page shows its parameters in the sentence: every text a parameter
// takes is cut where the problem takes it, to kQuotedChars characters and
// "…" (text::quoted_input), a path the app names to the longest path the
// kernel takes, and the detail to kDetailChars, so that no caller can hand a
// pasted megabyte back to the page.
//
//   return zqv::fail(Problem("diskFull").with_u64_param("needBytes", need)
//                                       .with_u64_param("freeBytes", free).into_error());
//   ...
//   json::Value reply = *problem_to_value(Problem::from_error(err));

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/error.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv {

// The longest detail a problem keeps: a technical sentence, or the last
// lines a program wrote.
inline constexpr std::size_t kDetailChars = 4096;

struct Problem {
  std::string code;
  std::map<std::string, json::Value> params;  // byte order of keys; one entry per key
  std::optional<std::string> detail;

  Problem() = default;
  explicit Problem(std::string_view code) : code(code) {}

  // Builders: each returns the problem, so calls chain. Setting a key again
  // replaces its value; a new detail replaces the old one. A text, and
  // every text inside a value, is quoted: at most kQuotedChars characters.
  Problem with_detail(std::string_view text) &&;
  Problem with_str_param(std::string_view key, std::string_view text) &&;
  Problem with_string_param(std::string_view key, std::string text) &&;
  // A file or folder of the app's own that the person must find (where a
  // program belongs): whole, as far as a path the kernel takes goes.
  Problem with_path_param(std::string_view key, const std::filesystem::path& path) &&;
  Problem with_u64_param(std::string_view key, std::uint64_t n) &&;
  Problem with_u16_param(std::string_view key, std::uint16_t n) &&;  // HTTP status codes
  Problem with_f64_param(std::string_view key, double x) &&;         // NaN, infinities -> null
  Problem with_param(std::string_view key, json::Value value) &&;

  static Problem bad_request(std::string_view detail);
  static Problem bad_request_owned(std::string detail);

  // The error whose cause is this problem; its message is the text form.
  Error into_error() const;
  // The first Problem in the error's chain, unchanged; otherwise "internal"
  // with the chain's messages joined by ": " as detail.
  static Problem from_error(const Error& error);

  // "code", then " " and the compact params when there are any, then ": "
  // and the detail when there is one.
  std::string text() const;
  // Appends the compact JSON form to `out`.
  Result<void> write_json(std::string& out) const;

  bool operator==(const Problem&) const = default;
};

// JSON form: "code" always, "params" only when not empty, "detail" only when set.
inline json::Fields<Problem> describe(json::Tag<Problem>) {
  return json::Fields<Problem>("Problem")
      .req("code", &Problem::code)
      .def("params", &Problem::params, json::omit_empty)
      .opt("detail", &Problem::detail, json::omit_none);
}

Result<json::Value> problem_to_value(const Problem& problem);

// Ready-made problems.
inline constexpr std::uint64_t kAttachmentMaxMib = 20;
inline constexpr std::uint64_t kSkillMaxMib = 50;
inline constexpr std::uint64_t kSkillMaxFiles = 2000;

// "attachmentTooLarge" with the file's name and the 20 MiB limit.
Error attachment_too_large_problem(std::string_view name);
// "skillTooLarge" with the 50 MiB and 2000 file limits.
Error skill_too_large_problem();
// "serverExited": the model server ended while the model was still loading.
Error server_exited_error();

// The limits behind the two problems above: a file may be exactly 20 MiB; a
// skill folder may hold exactly 2000 files and 50 MiB.
Result<void> check_attachment_size(std::string_view name, std::uint64_t bytes);
Result<void> check_skill_size(std::uint64_t files, std::uint64_t bytes);

}  // namespace zqv
