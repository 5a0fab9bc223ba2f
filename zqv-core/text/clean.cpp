#include "zqv-core/text/clean.hpp"

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::text {
namespace {

// The direction and zero-width characters plus the invisible math operators
// U+2061..U+2064 that sit between them.
bool hidden_in_display(char32_t c) { return is_bidi_control(c) || is_zero_width(c) || (c >= 0x2061 && c <= 0x2064); }

}  // namespace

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
