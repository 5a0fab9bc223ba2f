/*
 * Wraps RE2 behind a shared, immutable Impl. compile() first rewrites "\s" and "\S" with
 * expand_white_space_classes(), then builds the RE2 object and turns a rejected pattern into a
 * failure. find() is the one search that count() and replace_all() repeat, each moving its own
 * start offset; find_group() runs a separate match because it needs capture spans. Nothing is
 * written to Impl after construction, so copies of a LinearRegex share one compiled pattern.
 */
#include "zqv-core/text/linear_regex.hpp"

#include <re2/re2.h>

#include <vector>

namespace zqv::text {
namespace {

// Unicode White_Space, as members of a character class.
constexpr std::string_view kWhiteSpace =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

}  // namespace

// Held through a pointer so that re2.h is needed here only. An RE2 can't be copied or moved, so it
// is built in place.
struct LinearRegex::Impl {
  explicit Impl(const std::string& pattern, const RE2::Options& options) : re(pattern, options) {}
  RE2 re;
};

// One pass that tracks whether it is inside "[...]". There the white space members go in bare, as
// in "[&\s]"; outside they need brackets of their own.
std::string expand_white_space_classes(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escape is consumed as a pair, so the "s" in "\\s" isn't taken for white space and "\["
    // doesn't open a class. A lone backslash at the end falls through and is copied.
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        out += in_class ? std::string(kWhiteSpace) : "[" + std::string(kWhiteSpace) + "]";
      } else if (next == 'S' && !in_class) {
        out += "[^" + std::string(kWhiteSpace) + "]";
      } else {
        out.push_back(c);
        out.push_back(next);
      }
      continue;
    }
    // Classes don't nest: a "[" inside one is copied as a member.
    if (c == '[' && !in_class) {
      in_class = true;
      out.push_back(c);
      // A "]" (after an optional "^") right at the start is a member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out.push_back(c);
  }
  return out;
}

Result<LinearRegex> LinearRegex::compile(std::string_view pattern, LinearRegexOptions options) {
  RE2::Options re2_options;
  re2_options.set_encoding(RE2::Options::EncodingUTF8);
  re2_options.set_case_sensitive(!options.caseless);
  re2_options.set_dot_nl(options.dot_all);
  // A bad pattern is reported through the Result below, not in RE2's log.
  re2_options.set_log_errors(false);
  // 64 MiB, RE2's budget for the compiled program and its matching caches; a pattern too large for
  // it fails to compile.
  re2_options.set_max_mem(64 << 20);
  auto impl = std::make_shared<const Impl>(expand_white_space_classes(pattern), re2_options);
  if (!impl->re.ok()) return fail("bad pattern " + std::string(pattern) + ": " + impl->re.error());
  return LinearRegex(std::move(impl));
}

std::optional<std::pair<std::size_t, std::size_t>> LinearRegex::find(std::string_view subject, std::size_t from) const {
  // `from` equal to the size is allowed, so that an empty match at the very end can be found.
  if (from > subject.size()) return std::nullopt;
  re2::StringPiece match;
  const re2::StringPiece text(subject.data(), subject.size());
  // The whole subject goes in with an offset, not a substring, so "\b" and "^" still see what
  // precedes `from`.
  if (!impl_->re.Match(text, from, subject.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
  const auto start = static_cast<std::size_t>(match.data() - subject.data());
  return std::pair{start, start + match.size()};
}

std::optional<LinearRegex::GroupMatch> LinearRegex::find_group(std::string_view subject, std::size_t from,
                                                               int group) const {
  if (from > subject.size() || group < 0 || group > impl_->re.NumberOfCapturingGroups()) return std::nullopt;
  // Slot 0 holds the whole match, so reaching group n takes n + 1 slots.
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(group) + 1);
  const re2::StringPiece text(subject.data(), subject.size());
  if (!impl_->re.Match(text, from, subject.size(), RE2::UNANCHORED, pieces.data(), group + 1)) return std::nullopt;
  auto span = [&](const re2::StringPiece& piece) {
    const auto start = static_cast<std::size_t>(piece.data() - subject.data());
    return std::pair{start, start + piece.size()};
  };
  GroupMatch match{span(pieces[0]), std::nullopt};
  // RE2 leaves a null pointer for a group that took no part, which keeps it apart from a group
  // that matched empty text.
  if (pieces[group].data() != nullptr) match.group = span(pieces[group]);
  return match;
}

std::size_t LinearRegex::count(std::string_view subject) const {
  std::size_t n = 0;
  for (std::size_t from = 0; from <= subject.size();) {
    const auto span = find(subject, from);
    if (!span) break;
    ++n;
    // An empty match doesn't advance by itself; without the extra step the loop would find it
    // forever.
    from = span->second > span->first ? span->second : span->second + 1;
  }
  return n;
}

std::string LinearRegex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= subject.size()) {
    const auto span = find(subject, from);
    if (!span) break;
    out.append(subject.substr(copied, span->first - copied));
    out.append(replacement);
    copied = span->second;
    if (span->second == span->first) {
      // An empty match: step over one whole character before looking again.
      if (span->second >= subject.size()) break;
      // Stopping between the bytes of a character would let the next empty match put a replacement
      // inside it. For "\xC3\xA9" at 0, `next` goes to 2.
      std::size_t next = span->second + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
      out.append(subject.substr(span->second, next - span->second));
      copied = next;
      from = next;
    } else {
      from = span->second;
    }
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace zqv::text
