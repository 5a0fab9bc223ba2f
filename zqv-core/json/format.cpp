#include "zqv-core/json/format.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zqv-core/json/string_scan.hpp"

namespace zqv::json::format {
namespace {

// 0: copy; 'u': \u00XX; other: the letter after the backslash.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  return t;
}();

// True when one of eight bytes needs escaping (a control byte, a quote or
// a backslash); exact for "none", so a hit is only re-checked byte by byte.
inline bool needs_escape8(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t quote = x ^ (ones * '"');
  const std::uint64_t slash = x ^ (ones * '\\');
  return (((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs;
}

// The last 1 to 7 bytes of a text (`p` to `end`) as one word, padded with
// spaces, which need no escape: most keys and values are shorter than eight
// bytes, and checking them as a word saves a test per byte.
inline std::uint64_t tail_word(const char* p, const char* end, std::size_t text_size) {
  const auto n = static_cast<std::size_t>(end - p);
  constexpr std::uint64_t spaces = 0x2020202020202020ull;
  std::uint64_t word;
  if (text_size >= 8) {
    // The text's last eight bytes, shifted down past the ones already seen.
    std::memcpy(&word, end - 8, 8);
    return (word >> (8 * (8 - n))) | (spaces << (8 * n));
  }
  // Two loads that overlap in the middle (or one byte) instead of a call to
  // copy n bytes.
  auto load = [](const char* from, std::size_t width) {
    std::uint64_t part = 0;
    std::memcpy(&part, from, width);
    return part;
  };
  if (n >= 4) {
    word = load(p, 4) | (load(end - 4, 4) << (8 * (n - 4)));
  } else if (n >= 2) {
    word = load(p, 2) | (load(end - 2, 2) << (8 * (n - 2)));
  } else {
    word = static_cast<unsigned char>(*p);
  }
  return word | (spaces << (8 * n));
}

}  // namespace

std::size_t next_escape(std::string_view s, std::size_t from) {
  const char* const begin = s.data();
  const char* p = begin + from;
  const char* const end = begin + s.size();
#ifdef ZQV_JSON_SCAN16
  for (; end - p >= scan::block; p += scan::block) {
    if (const unsigned hits = scan::escapes16(p)) return static_cast<std::size_t>(p - begin) + std::countr_zero(hits);
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (needs_escape8(word)) break;
    p += 8;
  }
  if (end - p < 8 && p != end && !needs_escape8(tail_word(p, end, s.size()))) return s.size();
  for (; p != end; ++p)
    if (kEscape[static_cast<unsigned char>(*p)] != 0) return static_cast<std::size_t>(p - begin);
  return s.size();
}

char* write_quoted(char* at, std::string_view s) {
  *at++ = '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p != end) {
#ifdef ZQV_JSON_SCAN16
    // Plain blocks are checked and copied in one go; the room allows
    // writing a whole block even where an escape cuts it short.
    if (end - p >= scan::block) {
      const unsigned hits = scan::escapes16(p);
      scan::copy16(at, p);
      if (hits == 0) {
        at += scan::block;
        p += scan::block;
        continue;
      }
      const int plain = std::countr_zero(hits);
      at = write_escape(at + plain, static_cast<unsigned char>(p[plain]));
      p += plain + 1;
      continue;
    }
#endif
    // Plain words are checked and copied in one go.
    std::uint64_t word;
    std::size_t width = 8;
    if (end - p >= 8) {
      std::memcpy(&word, p, 8);
    } else {
      width = static_cast<std::size_t>(end - p);
      word = tail_word(p, end, s.size());
    }
    if (!needs_escape8(word)) {
      std::memcpy(at, &word, 8);  // the padding of a tail is written over next
      at += width;
      p += width;
      continue;
    }
    for (const char* stop = p + width; p != stop; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (kEscape[c] == 0) {
        *at++ = *p;
      } else {
        at = write_escape(at, c);
      }
    }
  }
  *at++ = '"';
  return at;
}

char* write_escape(char* at, unsigned char c) {
  const char e = kEscape[c];
  *at++ = '\\';
  if (e != 'u') {
    *at++ = e;
    return at;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char sequence[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
  std::memcpy(at, sequence, 5);
  return at + 5;
}

void append_quoted(std::string& out, std::string_view s) {
  // Grown geometrically: writers append many strings to one text.
  const std::size_t needed = out.size() + s.size() + 2;
  if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
  out.push_back('"');
  append_escaped(out, s);
  out.push_back('"');
}

void append_escaped(std::string& out, std::string_view s) {
  const std::size_t needed = out.size() + s.size();
  if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
  for (std::size_t run = 0;;) {
    const std::size_t at = next_escape(s, run);
    out.append(s.data() + run, at - run);
    if (at == s.size()) break;
    char escape[6];
    out.append(escape, write_escape(escape, static_cast<unsigned char>(s[at])));
    run = at + 1;
  }
}

char* write_u64(char* at, std::uint64_t n) { return std::to_chars(at, at + 20, n).ptr; }

char* write_i64(char* at, std::int64_t n) { return std::to_chars(at, at + 20, n).ptr; }

void append_u64(std::string& out, std::uint64_t n) {
  char buf[20];
  out.append(buf, write_u64(buf, n));
}

void append_i64(std::string& out, std::int64_t n) {
  char buf[20];
  out.append(buf, write_i64(buf, n));
}

namespace {

char* put(char* at, const char* from, std::size_t n) {
  std::memcpy(at, from, n);
  return at + n;
}

char* put_zeros(char* at, int count) {
  std::memset(at, '0', static_cast<std::size_t>(count));
  return at + count;
}

}  // namespace

char* write_f64(char* at, double x, bool exponent_plus) {
  if (!std::isfinite(x)) return put(at, "null", 4);
  if (std::signbit(x)) {
    *at++ = '-';
    x = -x;
  }
  if (x == 0) return put(at, "0.0", 3);
  // Shortest round-trip digits in scientific form, "d.ddde+XX" (two or three
  // exponent digits), then laid out again as the plain or exponent form.
  char sci[32];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* const e = sci_end[-4] == 'e' ? sci_end - 4 : sci_end - 5;
  int exponent = 0;
  for (const char* p = e + 2; p != sci_end; ++p) exponent = exponent * 10 + (*p - '0');
  if (e[1] == '-') exponent = -exponent;
  // The digits after the first, which the point may split.
  const char* const rest = sci + 2;
  const int more = e > sci + 1 ? static_cast<int>(e - rest) : 0;
  const int n = 1 + more;

  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      at = put(at, "0.", 2);
      at = put_zeros(at, -exponent - 1);
      *at++ = sci[0];
      return put(at, rest, static_cast<std::size_t>(more));
    }
    *at++ = sci[0];
    if (n <= exponent + 1) {
      at = put(at, rest, static_cast<std::size_t>(more));
      at = put_zeros(at, exponent + 1 - n);
      return put(at, ".0", 2);
    }
    at = put(at, rest, static_cast<std::size_t>(exponent));
    *at++ = '.';
    return put(at, rest + exponent, static_cast<std::size_t>(more - exponent));
  }
  *at++ = sci[0];
  if (more > 0) {
    *at++ = '.';
    at = put(at, rest, static_cast<std::size_t>(more));
  }
  *at++ = 'e';
  if (exponent < 0) *at++ = '-';
  else if (exponent_plus) *at++ = '+';
  return write_u64(at, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
}

void append_f64(std::string& out, double x, bool exponent_plus) {
  char buf[max_number_text];
  out.append(buf, write_f64(buf, x, exponent_plus));
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p != end) {
    // ASCII runs are the common case: check eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = utf8_sequence(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

}  // namespace zqv::json::format
