#pragma once
// Byte-exact formatting shared by the text writers and the reader's messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zqv::json::format {

// Appends `s` as a JSON string: quotes, the two-character escapes for
// " \ \b \t \n \f \r, \u00XX for the other bytes below 0x20, everything else
// (solidus, 0x7F, non-ASCII) as it stands.
void append_quoted(std::string& out, std::string_view s);
// The same without the quotes.
void append_escaped(std::string& out, std::string_view s);

// The offset of the first byte at or after `from` that a JSON string must
// escape (a control byte, a quote or a backslash), or s.size() when none.
std::size_t next_escape(std::string_view s, std::size_t from = 0);
// Writes the escape of such a byte at `at` (at most 6 bytes); returns the end.
char* write_escape(char* at, unsigned char c);

// `s` as a JSON string (as `append_quoted`) written at `at`, which needs
// `quoted_room(s.size())` bytes of room: every byte escaped, and slack for
// writing eight bytes at a time. Returns the end.
constexpr std::size_t quoted_room(std::size_t size) { return 6 * size + 10; }
char* write_quoted(char* at, std::string_view s);

void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);

// The number writers on raw room, for writers that keep their own cursor:
// each writes at most `max_number_text` bytes at `at` and returns the end.
inline constexpr std::size_t max_number_text = 32;
char* write_u64(char* at, std::uint64_t n);
char* write_i64(char* at, std::int64_t n);
char* write_f64(char* at, double x, bool exponent_plus = true);

// A finite double in its shortest round-trip digits: plain form for decimal
// exponents -5..15 ("100.0", "0.001"), else "1.5e-7" / "1e+16". With
// `exponent_plus` false the positive exponent has no sign ("1e16"), the form
// used when a message quotes a float. NaN and infinities become "null".
void append_f64(std::string& out, double x, bool exponent_plus = true);

// Length of the well-formed UTF-8 sequence at `p` (p < end, first byte >= 0x80),
// or 0 when it is ill-formed or cut short. Overlong forms, surrogates and
// code points above U+10FFFF are ill-formed. Inline: the reader calls it per
// non-ASCII character.
// What a UTF-8 sequence's first byte asks of the rest: how many bytes
// follow it and the range of the next one. False for a byte no sequence
// begins with.
struct Utf8Lead {
  std::size_t extra = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};
inline bool utf8_lead(unsigned char c, Utf8Lead& lead) {
  if (c >= 0xC2 && c <= 0xDF) {
    lead.extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    lead.extra = 2;
    if (c == 0xE0) lead.lo = 0xA0;
    if (c == 0xED) lead.hi = 0x9F;  // no UTF-16 surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    lead.extra = 3;
    if (c == 0xF0) lead.lo = 0x90;
    if (c == 0xF4) lead.hi = 0x8F;
  } else {
    return false;
  }
  return true;
}

inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  Utf8Lead lead;
  if (!utf8_lead(*p, lead)) return 0;
  if (static_cast<std::size_t>(end - p) <= lead.extra) return 0;
  if (p[1] < lead.lo || p[1] > lead.hi) return 0;
  for (std::size_t i = 2; i <= lead.extra; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return lead.extra + 1;
}

// Whether [p, end) is the front of a well-formed UTF-8 sequence that stops
// before its last byte: what is left of a character cut in two.
inline bool utf8_cut_short(const unsigned char* p, const unsigned char* end) {
  const auto n = static_cast<std::size_t>(end - p);
  Utf8Lead lead;
  if (n == 0 || !utf8_lead(*p, lead) || n > lead.extra) return false;
  if (n >= 2 && (p[1] < lead.lo || p[1] > lead.hi)) return false;
  return n < 3 || (p[2] >= 0x80 && p[2] <= 0xBF);
}

bool valid_utf8(std::string_view s);

}  // namespace zqv::json::format
