/*
 * Decodes, checks, repairs, cuts and escapes UTF-8, and converts UTF-16 to it. decode_at is the
 * base: validation, lossy conversion, counting and cutting all advance by the length it returns,
 * so they agree on where a character ends, even in ill-formed text. append_utf8 is its counterpart
 * for writing and turns code points that can't be encoded into U+FFFD. The functions share no
 * state.
 */
#include "zqv-core/text/utf8.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zqv-core/text/unicode.hpp"

namespace zqv::text {
namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

// Reads the lead byte without a bounds check, so pos must lie inside the text. For E2 82 AC the
// value goes from 2 to 0x82 to 0x20AC, the euro sign, as each later byte adds six bits.
DecodedChar decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  // The well-formed sequences: the lead byte fixes the length and the range
  // of the second byte; later bytes are always 80..BF.
  std::size_t length;
  unsigned char second_lo = 0x80, second_hi = 0xBF;
  char32_t value;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII. They fall to the
  // last branch with stray continuation bytes and F5..FF, each one ill-formed character of length
  // 1.
  if (in(lead, 0xC2, 0xDF)) {
    length = 2, value = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) second_lo = 0xA0;  // no overlong forms
    if (lead == 0xED) second_hi = 0x9F;  // no surrogates
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) second_lo = 0x90;  // no overlong forms
    if (lead == 0xF4) second_hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {replacement_character, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    // On failure i counts the lead and the continuation bytes accepted so far, but not the byte
    // that didn't fit. After E2 82 b the length is 2, so b is decoded afresh and survives. As i
    // starts at 1, callers always move forward.
    if (pos + i >= text.size()) return {replacement_character, i, false};
    const unsigned char b = byte(i);
    const bool fits = i == 1 ? in(b, second_lo, second_hi) : in(b, 0x80, 0xBF);
    if (!fits) return {replacement_character, i, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length, true};
}

std::size_t first_invalid_utf8(std::string_view bytes) {
  // The top bit of each of eight bytes; a word with none of them set is pure ASCII, whatever the
  // machine's byte order.
  constexpr std::uint64_t high_bits = 0x8080808080808080ull;
  for (std::size_t pos = 0; pos < bytes.size();) {
    // ASCII, the common case, is passed over 32 bytes at a time, then eight.
    while (bytes.size() - pos >= 32) {
      std::uint64_t words[4];
      // memcpy because pos may not be aligned for a 64-bit read.
      std::memcpy(words, bytes.data() + pos, 32);
      // A high bit somewhere in the block doesn't advance pos; the narrower steps below then find
      // the exact place.
      if (((words[0] | words[1] | words[2] | words[3]) & high_bits) != 0) break;
      pos += 32;
    }
    while (bytes.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & high_bits) != 0) break;
      pos += 8;
    }
    // The block loops may have used up the text exactly, and bytes[pos] below must not read past
    // its end.
    if (pos == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    DecodedChar c = decode_at(bytes, pos);
    if (!c.valid) return pos;
    pos += c.length;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) { return first_invalid_utf8(bytes) == std::string_view::npos; }

std::string to_valid_utf8(std::string_view bytes) {
  std::size_t bad = first_invalid_utf8(bytes);
  if (bad == std::string_view::npos) return std::string(bytes);
  // Everything before the first bad byte is known to be well formed and is copied in one piece;
  // decoding starts at bad.
  std::string out(bytes.substr(0, bad));
  // Only an estimate: a bad byte can grow from one byte to the three of U+FFFD, and the string
  // still grows when needed.
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = bad; pos < bytes.size();) {
    DecodedChar c = decode_at(bytes, pos);
    if (c.valid) out.append(bytes.substr(pos, c.length));
    else append_utf8(out, replacement_character);
    pos += c.length;
  }
  return out;
}

// The replacement loses the original bytes, so the result may no longer name the same file.
std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so what is appended is well formed
  // for any argument.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = replacement_character;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives C3 from its upper bits and A9 from its lower six; the longer forms split the
    // value the same way.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Counts code points, with each ill-formed part as one, so a letter followed by a combining mark
// counts as two.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_at(text, pos).length;
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  // Stops at whichever comes first, n characters or the end, and never inside a well-formed
  // character.
  for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) pos += decode_at(text, pos).length;
  return text.substr(0, pos);
}

std::string quoted_input(std::string_view input, std::size_t chars) {
  const std::string_view kept = take_chars(input, chars);
  // kept is a prefix of input, so equal sizes mean nothing was cut, without counting the
  // characters of the whole input.
  if (kept.size() == input.size()) return std::string(input);
  return std::string(kept) + "\u2026";
}

std::string escaped_quote(std::string_view input, std::size_t chars) {
  std::string out = "\"";
  // Clipping comes before escaping, so the limit counts input characters: two line ends from a
  // longer run give \n\n and the ellipsis, all inside the quotes. Ill-formed parts reach the
  // switch as U+FFFD.
  for_each_char(quoted_input(input, chars), [&out](char32_t c) {
    switch (c) {
      // Each return ends the work on this one character; the walk goes on with the next.
      case U'"': out += "\\\""; return;
      case U'\\': out += "\\\\"; return;
      case U'\n': out += "\\n"; return;
      case U'\r': out += "\\r"; return;
      case U'\t': out += "\\t"; return;
      case U'\0': out += "\\0"; return;
      default: break;
    }
    if (is_control(c)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
      out += escaped;
    } else {
      append_utf8(out, c);
    }
  });
  out += '"';
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units, bool strict) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits above the base 0x10000: D83D DE00 becomes 0x10000 + 0xF400 +
      // 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      // Skips the low half just used, which the next round would otherwise treat as unpaired.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // What was converted so far is dropped, so a strict caller gets the whole text or none of
      // it.
      if (strict) return std::nullopt;
      c = replacement_character;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace zqv::text
