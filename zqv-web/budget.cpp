/*
 * Measures text against three limits and cuts the piece that fits. The take_window function walks
 * whole characters, so it never splits a UTF-8 sequence, and its running token count follows the
 * same formula as estimate_tokens.
 */
#include "zqv-web/detail/budget.hpp"

#include "zqv-core/text/utf8.hpp"

namespace zqv::web {
namespace {

// Unsigned subtraction would wrap to a huge budget, so 5 less 8 gives 0.
std::uint64_t less(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::uint64_t estimate_tokens(std::string_view text) {
  std::uint64_t ascii = 0, other = 0;
  text::for_each_char(text, [&](char32_t c) { (c < 128 ? ascii : other) += 1; });
  // Five ASCII and two other characters cost (5 + 3) / 4 + 2 = 4 tokens.
  return (ascii + 3) / 4 + other;
}

Budget Budget::minus(std::string_view text) const {
  return Budget{less(tokens, estimate_tokens(text)), less(bytes, text.size()), less(chars, text::char_count(text))};
}

TextWindow take_window(std::string_view text, std::uint64_t start_offset, const Budget& budget) {
  TextWindow window;
  window.total = text::char_count(text);
  // An offset past the end is clamped, which gives an empty window with start and end equal to the
  // total.
  window.start = std::min(start_offset, window.total);
  std::size_t begin = 0;
  for (std::uint64_t skipped = 0; skipped < window.start; ++skipped) begin += text::decode_at(text, begin).length;

  std::size_t pos = begin;
  std::uint64_t taken = 0, ascii = 0, other = 0;
  while (pos < text.size()) {
    const text::DecodedChar c = text::decode_at(text, pos);
    const bool is_ascii = c.code_point < 128;
    // The cost is computed as if this character were already taken, so the loop stops before a
    // limit is passed.
    const std::uint64_t tokens = (ascii + (is_ascii ? 1 : 0) + 3) / 4 + other + (is_ascii ? 0 : 1);
    if (taken + 1 > budget.chars || (pos - begin) + c.length > budget.bytes || tokens > budget.tokens) break;
    (is_ascii ? ascii : other) += 1;
    ++taken;
    pos += c.length;
  }
  std::string_view hard = text.substr(begin, pos - begin);
  window.text = hard;
  window.end = window.start + taken;
  if (window.end >= window.total) return window;

  // A better end in the last quarter: a blank line, else a line feed, else a space.
  const std::size_t threshold = hard.size() * 3 / 4;
  // The kind of boundary outranks its position: in 100 bytes the threshold is 75, and a blank line
  // at 80 wins over a space at 95.
  for (std::string_view boundary : {std::string_view("\n\n"), std::string_view("\n"), std::string_view(" ")}) {
    const std::size_t at = hard.rfind(boundary);
    if (at == std::string_view::npos || at == 0 || at < threshold) continue;
    window.text = hard.substr(0, at);
    // The end is recounted in characters, because the cut is a byte position. The boundary itself
    // is left out, so the next window starts with it.
    window.end = window.start + text::char_count(window.text);
    break;
  }
  return window;
}

}  // namespace zqv::web
