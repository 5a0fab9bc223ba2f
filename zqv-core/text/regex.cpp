#include "zqv-core/text/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

#include <fmt/format.h>

#include "zqv-core/text/utf8.hpp"

namespace zqv::text {

struct Regex::Impl {
  std::string pattern;
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }
};

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// PCRE2 refuses a null pointer even with length zero; an empty view may have one.
PCRE2_SPTR8 bytes_of(std::string_view s) { return reinterpret_cast<PCRE2_SPTR8>(s.data() ? s.data() : ""); }

std::string error_text(int code) {
  PCRE2_UCHAR8 buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  return n < 0 ? fmt::format("PCRE2 error {}", code) : std::string(reinterpret_cast<char*>(buffer), n);
}

struct MatchData {
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

// Runs one match; the spans are empty when there is none. A JIT stack that
// runs out falls back to the interpreter; other run-time failures (match or
// depth limits hit by runaway backtracking) count as no match.
Spans run_match(const pcre2_code* code, std::string_view subject, std::size_t start, uint32_t options) {
  MatchData md(code);
  int rc = pcre2_match(code, bytes_of(subject), subject.size(), start, options, md.data, nullptr);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(code, bytes_of(subject), subject.size(), start, options | PCRE2_NO_JIT, md.data, nullptr);
  if (rc < 0) return {};
  const uint32_t pairs = pcre2_get_ovector_count(md.data);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  Spans spans(pairs);
  for (uint32_t i = 0; i < pairs; ++i) spans[i] = {ov[2 * i], ov[2 * i + 1]};
  return spans;
}

// Where a partial match found at `start` may have looked first: as many
// characters back as the pattern's lookbehind reaches.
std::size_t inspected_from(const pcre2_code* code, std::string_view subject, std::size_t start) {
  uint32_t lookbehind = 0;
  pcre2_pattern_info(code, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
  for (; lookbehind > 0 && start > 0; --lookbehind) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) --start;
  }
  return start;
}

}  // namespace

std::optional<std::string_view> Match::group(std::size_t index) const {
  if (index >= spans_.size() || spans_[index].first == PCRE2_UNSET) return std::nullopt;
  return subject_.substr(spans_[index].first, spans_[index].second - spans_[index].first);
}

std::optional<std::string_view> Match::group(std::string_view name) const {
  auto regex = std::static_pointer_cast<const Regex::Impl>(regex_);
  std::string key(name);
  int number = pcre2_substring_number_from_name(regex->code, reinterpret_cast<PCRE2_SPTR8>(key.c_str()));
  if (number < 0) return std::nullopt;
  return group(static_cast<std::size_t>(number));
}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dot_all) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(bytes_of(pattern), pattern.size(), flags, &error, &offset, nullptr);
  if (!code) return fail(fmt::format("the pattern is invalid at offset {}: {}", offset, error_text(error)));
  // Without JIT support the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->code = code;
  return Regex(std::move(impl));
}

const std::string& Regex::pattern() const { return impl_->pattern; }

std::optional<Match> Regex::match_at(std::string_view subject, std::size_t start, unsigned options) const {
  Spans spans = run_match(impl_->code, subject, start, options);
  if (spans.empty()) return std::nullopt;
  Match m;
  m.subject_ = subject;
  m.spans_ = std::move(spans);
  m.regex_ = impl_;
  return m;
}

bool Regex::matches(std::string_view subject) const { return match_at(subject, 0, 0).has_value(); }

std::optional<Match> Regex::find(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  return match_at(subject, start, 0);
}

Regex::HeadMatch Regex::find_in_head(std::string_view head, std::size_t start) const {
  HeadMatch out;
  if (start > head.size()) return out;
  MatchData md(impl_->code);
  // A hard partial match stops the search as soon as a match reaches the end
  // of the head, even where a shorter complete one could be had.
  int rc = pcre2_match(impl_->code, bytes_of(head), head.size(), start, PCRE2_PARTIAL_HARD, md.data, nullptr);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(impl_->code, bytes_of(head), head.size(), start, PCRE2_PARTIAL_HARD | PCRE2_NO_JIT, md.data,
                     nullptr);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  if (rc == PCRE2_ERROR_PARTIAL) {
    out.unsettled_from = std::max(start, inspected_from(impl_->code, head, ov[0]));
    return out;
  }
  if (rc < 0) return out;
  const uint32_t pairs = pcre2_get_ovector_count(md.data);
  Match m;
  m.subject_ = head;
  m.spans_.resize(pairs);
  for (uint32_t i = 0; i < pairs; ++i) m.spans_[i] = {ov[2 * i], ov[2 * i + 1]};
  m.regex_ = impl_;
  out.match = std::move(m);
  return out;
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  unsigned options = 0;
  while (pos <= subject.size()) {
    auto m = match_at(subject, pos, options);
    if (!m) {
      if (options == 0) break;
      // After an empty match nothing non-empty starts here: move one character on.
      options = 0;
      if (pos == subject.size()) break;
      pos += decode_at(subject, pos).length;
      continue;
    }
    pos = m->end();
    // An empty match is followed by a try for a non-empty one at the same place.
    options = m->start() == m->end() ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    out.push_back(std::move(*m));
  }
  return out;
}

Result<std::string> Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  std::string out(subject.size() + replacement.size() + 64, '\0');
  for (;;) {
    PCRE2_SIZE length = out.size();
    int rc = pcre2_substitute(impl_->code, bytes_of(subject), subject.size(), 0, options, nullptr, nullptr,
                              bytes_of(replacement), replacement.size(), reinterpret_cast<PCRE2_UCHAR8*>(out.data()),
                              &length);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.resize(length);  // OVERFLOW_LENGTH reported the size needed
      continue;
    }
    if (rc < 0) return fail(fmt::format("the replacement can't be applied: {}", error_text(rc)));
    out.resize(length);
    return out;
  }
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& replace) const {
  std::string out;
  std::size_t copied = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(copied, m.start() - copied));
    out.append(replace(m));
    copied = m.end();
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace zqv::text

// pcre2.h reads it; the files compiled after this one in a batch don't.
#undef PCRE2_CODE_UNIT_WIDTH
