#pragma once
// Regular expressions whose matching time is linear in the subject (RE2), for
// patterns run over text from outside: page text, search results. Leftmost
// first, UTF-8, Unicode classes; no backreferences or lookaround. "\s" and
// "\S" mean Unicode White_Space (RE2's own are ASCII only). Compiled once,
// then shared read-only by any number of threads. Offsets are byte offsets.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zqv-core/base/result.hpp"

namespace zqv::text {

struct LinearRegexOptions {
  bool caseless = false;
  bool dot_all = false;
};

class LinearRegex {
 public:
  static Result<LinearRegex> compile(std::string_view pattern, LinearRegexOptions options = {});

  // The [start, end) byte span of the first match at or after `from`.
  std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view subject, std::size_t from = 0) const;
  bool matches(std::string_view subject) const { return find(subject).has_value(); }
  // The first match at or after `from` with the span of capture group
  // `group` (none when that group took no part).
  struct GroupMatch {
    std::pair<std::size_t, std::size_t> whole;
    std::optional<std::pair<std::size_t, std::size_t>> group;
  };
  std::optional<GroupMatch> find_group(std::string_view subject, std::size_t from, int group) const;
  // The number of non-overlapping matches, left to right.
  std::size_t count(std::string_view subject) const;
  // Every non-overlapping match replaced by the literal `replacement`.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  explicit LinearRegex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// The pattern with "\s" and "\S" spelled out as Unicode White_Space, inside
// and outside character classes.
std::string expand_white_space_classes(std::string_view pattern);

}  // namespace zqv::text
