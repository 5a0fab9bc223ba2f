#pragma once
// Regular expressions over UTF-8 text (PCRE2 in UTF and UCP mode, so \w, \d,
// \s, \b and case-insensitive matching follow Unicode). A pattern is compiled
// once (JIT-compiled when the platform allows) and may then be shared and
// used from any number of threads. Offsets are byte offsets into the subject.
// Ill-formed UTF-8 in a subject is allowed; it just never matches.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::text {

struct RegexOptions {
  bool caseless = false;
  bool multiline = false;  // ^ and $ also at line breaks
  bool dot_all = false;    // . also matches a line break
  bool extended = false;   // white space and # comments in the pattern are ignored
};

class Regex;

// One match. It points into the subject, which must outlive it.
class Match {
 public:
  // Group 0 is the whole match; a group that took no part gives nothing.
  std::optional<std::string_view> group(std::size_t index) const;
  std::optional<std::string_view> group(std::string_view name) const;
  std::string_view text() const { return *group(0); }
  std::size_t start() const { return spans_[0].first; }
  std::size_t end() const { return spans_[0].second; }
  // Groups including group 0.
  std::size_t group_count() const { return spans_.size(); }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::shared_ptr<const void> regex_;  // the Regex's state, for group names
};

class Regex {
 public:
  static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

  const std::string& pattern() const;

  // True when the pattern matches anywhere in the subject.
  bool matches(std::string_view subject) const;
  // The first match at or after byte offset `start`.
  std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
  // For a subject that is only the head of a longer text: the first match
  // at or after `start` that no further text could change, or else where
  // the head stops being settled (from there a match might begin and run on
  // past its end). Neither when nothing from `start` on can match.
  struct HeadMatch {
    std::optional<Match> match;
    std::optional<std::size_t> unsettled_from;
  };
  HeadMatch find_in_head(std::string_view head, std::size_t start = 0) const;
  // Every non-overlapping match, left to right (empty matches included, as Perl finds them).
  std::vector<Match> find_all(std::string_view subject) const;

  // Replaces every match by `replacement`, in which "$1", "${1}", "${name}"
  // stand for groups and "$$" for a dollar sign. Fails for a reference to a
  // group the pattern doesn't have.
  Result<std::string> replace_all(std::string_view subject, std::string_view replacement) const;
  // Replaces every match by what `replace` returns for it.
  std::string replace_all(std::string_view subject, const std::function<std::string(const Match&)>& replace) const;

 private:
  friend class Match;
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::optional<Match> match_at(std::string_view subject, std::size_t start, unsigned options) const;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace zqv::text
