/*
 * Answers which class a code point belongs to, trims white space and maps case in UTF-8 text. Most
 * classes are looked up in constant range tables through in_ranges, while letters, digits and case
 * mapping come from ICU. The trimming functions decode with decode_at and return views into the
 * caller's text, so that text must outlive the result; the case functions go through UTF-16 and
 * return new strings.
 */
#include "zqv-core/text/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>

#include "zqv-core/text/utf8.hpp"

namespace zqv::text {
namespace {

// Both ends are inclusive, so a single character is written with first equal to last.
struct Range {
  char32_t first, last;
};

template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) {
  // Sorted, non-overlapping: find the first range ending at or after c.
  auto it =
      std::lower_bound(std::begin(ranges), std::end(ranges), c, [](const Range& r, char32_t v) { return r.last < v; });
  // U+2005 finds 2000..200A in the white space table and is inside it. U+200B finds 2028..2029,
  // which starts after it, so the answer is no.
  return it != std::end(ranges) && it->first <= c;
}

// The binary search needs this table and those below in ascending order without overlaps; an entry
// out of place can make lookups miss.
constexpr Range white_space[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

constexpr Range bidi_controls[] = {
    {0x061C, 0x061C},
    {0x200E, 0x200F},
    {0x202A, 0x202E},
    {0x2066, 0x2069},
};

constexpr Range zero_width[] = {
    {0x200B, 0x200D},
    {0x2060, 0x2060},
    {0xFEFF, 0xFEFF},
};

// Holds the bidi and zero-width ranges again, partly merged into wider ones. The tables aren't
// linked, so an addition to either of those belongs here as well.
constexpr Range invisible[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x2800, 0x2800},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
};

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view text) {
  // ICU replaces ill-formed sequences with U+FFFD by itself.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

bool is_white_space(char32_t c) { return in_ranges(white_space, c); }
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text) {
  bool found = false;
  // for_each_char can't be stopped early, so found stays true once set and the walk goes on to the
  // end. Ill-formed parts arrive as U+FFFD, which is no control.
  for_each_char(text, [&found](char32_t c) { found = found || is_control(c); });
  return found;
}
bool is_bidi_control(char32_t c) { return in_ranges(bidi_controls, c); }
bool is_zero_width(char32_t c) { return in_ranges(zero_width, c); }
bool is_invisible(char32_t c) { return in_ranges(invisible, c); }
bool is_letter_or_digit(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    DecodedChar c = decode_at(text, pos);
    if (!c.valid || !is_white_space(c.code_point)) break;
    pos += c.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Well-formed endings are taken from the back, so a long text with little
  // trailing space costs little.
  std::size_t back = text.size();
  while (back > 0) {
    // Steps back over continuation bytes to a possible lead byte, at most four bytes in all, the
    // longest UTF-8 character.
    std::size_t start = back - 1;
    while (start > 0 && back - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const DecodedChar c = decode_at(text, start);
    // The decoded character must end exactly at back. In "x \x80" the step back from the stray
    // byte lands on the space, which is one byte long and ends too early.
    if (!c.valid || start + c.length != back) break;  // ill-formed: the forward walk decides
    if (!is_white_space(c.code_point)) return text.substr(0, back);
    back = start;
  }
  // The whole text was white space, or empty from the start.
  if (back == 0) return text.substr(0, 0);
  // Walk forward (UTF-8 can't be decoded backwards reliably when ill-formed)
  // and remember where the last non-space character ended.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    DecodedChar c = decode_at(text, pos);
    pos += c.length;
    // An ill-formed part counts as content, so end moves past it and white space before it is
    // kept.
    if (!c.valid || !is_white_space(c.code_point)) end = pos;
  }
  return text.substr(0, end);
}

// A text of nothing but white space is already empty after trim_start, so trim_end has nothing to
// walk.
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string fold_case(std::string_view text) { return to_utf8(from_utf8(text).foldCase()); }

std::string to_lower(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

}  // namespace zqv::text
