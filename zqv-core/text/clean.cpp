#include "zqv-core/text/clean.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::text {
namespace {

// The direction and zero-width characters plus the invisible math operators
// U+2061..U+2064 that sit between them.
bool hidden_in_display(char32_t c) { return is_bidi_control(c) || is_zero_width(c) || (c >= 0x2061 && c <= 0x2064); }

bool is_line_end(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The direction characters that reach past themselves: an unpaired one
// reorders everything after it.
bool reorders(char32_t c) { return c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool shows_nothing(char32_t c) { return is_white_space(c) || is_control(c) || reorders(c); }

// No character a reader counts as one takes more bytes than this in a text
// that isn't made to be long (a family emoji takes 25).
constexpr std::size_t kBytesPerChar = 64;

// The end of the first `limit` grapheme clusters of `line`, or npos when it
// has no more than `limit`; `before_last` gets the end of the first
// `limit` - 1.
std::size_t cluster_end(const std::string& line, std::size_t limit, std::size_t& before_last) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* utext = utext_openUTF8(nullptr, line.data(), static_cast<int64_t>(line.size()), &status);
  if (U_FAILURE(status) || !clusters) {
    utext_close(utext);
    // Without the break rules, no code point is split at least.
    before_last = take_chars(line, limit == 0 ? 0 : limit - 1).size();
    const std::size_t end = take_chars(line, limit).size();
    return end < line.size() ? end : std::string::npos;
  }
  clusters->setText(utext, status);
  std::size_t count = 0, end = std::string::npos;
  before_last = 0;
  for (int32_t at = clusters->next(); at != icu::BreakIterator::DONE; at = clusters->next()) {
    if (++count == limit) end = static_cast<std::size_t>(at);
    if (count + 1 == limit) before_last = static_cast<std::size_t>(at);
    if (count > limit) break;
  }
  utext_close(utext);
  return count > limit ? end : std::string::npos;
}

}  // namespace

std::string text_line(std::string_view text, std::size_t limit) {
  if (limit == 0) return {};
  const std::size_t window = (limit + 1) * kBytesPerChar;
  std::string line;
  bool pending_space = false, more = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar c = decode_at(text, pos);
    if (is_line_end(c.code_point) && !line.empty()) break;
    if (line.size() >= window) {
      more = true;
      break;
    }
    pos += c.length;
    if (reorders(c.code_point)) continue;
    if (is_control(c.code_point) || is_white_space(c.code_point)) {
      pending_space = !line.empty();
      continue;
    }
    if (pending_space) line += ' ';
    pending_space = false;
    append_utf8(line, c.code_point);
  }
  for (; !more && pos < text.size();) {
    const DecodedChar c = decode_at(text, pos);
    more = !shows_nothing(c.code_point);
    pos += c.length;
  }
  std::size_t before_last = 0;
  if (cluster_end(line, limit, before_last) != std::string::npos) {
    line.resize(before_last);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    more = true;
  }
  if (more && limit > 0) line += "\u2026";
  return line;
}

std::string clean_display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c) {
    if (hidden_in_display(c)) return;
    append_utf8(out, is_control(c) ? U' ' : c);
  });
  return out;
}

std::string one_line_clipped(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;  // a space run seen after some word
  for (std::size_t pos = 0; pos < text.size() && count < limit;) {
    DecodedChar c = decode_at(text, pos);
    pos += c.length;
    if (is_control(c.code_point) || is_white_space(c.code_point)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
      if (++count == limit) break;
    }
    append_utf8(out, c.code_point);
    ++count;
  }
  return out;
}

std::string collapsed_white_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for_each_char(text, [&](char32_t c) {
    if (is_white_space(c)) {
      pending_space = !out.empty();
      return;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    append_utf8(out, c);
  });
  return out;
}

std::string unified_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string clean_multiline_text(std::string_view text) {
  const std::string lines = unified_line_ends(text);
  std::string out;
  out.reserve(lines.size());
  for_each_char(lines, [&](char32_t c) {
    if (!is_control(c) || c == U'\n' || c == U'\t') append_utf8(out, c);
  });
  return out;
}

}  // namespace zqv::text
