/*
 * Turns TOML text into keys, strings, numbers, dates and comments by moving a caller's Cursor over
 * the source, and reports errors with a line and column. A scanner starts with the cursor on its
 * token's first character and, on success, leaves it just past the token. Judging what follows is
 * left to the caller, so 012 reads as 0 with 12 still in the input. The string and comment
 * scanners let bytes of 0x80 and above through unchecked, so first_invalid_utf8 has to run over
 * the source before them.
 */
#include "zqv-core/toml/detail/lexical.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace zqv::toml::detail {

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

bool is_hex_digit(char ch) { return is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

// Letters are ASCII ones only, so a key with an accented letter has to be quoted.
bool is_bare_key_char(char ch) {
  return is_digit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '-';
}

// Control characters other than tab, which TOML allows in no string or comment.
bool is_forbidden_control(char ch) {
  // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would count
  // as below 0x20; as unsigned values they are 0x80 or more.
  const auto byte = static_cast<unsigned char>(ch);
  return (byte < 0x20 && ch != '\t') || byte == 0x7f;
}

// Encodes one code point in one to four bytes: U+00E9 takes the second branch and gives 0xc3 (0xc0
// | 3) and 0xa9 (0x80 | 0x29). It checks nothing itself, so the caller must have ruled out
// surrogates and values above 0x10ffff.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// "\uXXXX" and "\UXXXXXXXX", the cursor on the letter.
Result<void> scan_unicode_escape(Cursor& c, std::string& out) {
  // One back from the letter is the backslash, where errors should point.
  const std::size_t start = c.pos() - 1;
  const std::size_t digits = c.peek() == 'u' ? 4 : 8;
  c.advance();
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char ch = c.peek();
    if (!is_hex_digit(ch))
      return c.error_at(start, fmt::format("\\{} needs {} hex digits", digits == 4 ? 'u' : 'U', digits));
    // Setting bit 0x20 turns A-F into a-f and leaves a-f alone, so one subtraction serves both
    // cases: 'E' becomes 'e' and gives 14. Eight hex digits fill exactly 32 bits, so cp can't
    // overflow.
    cp = cp * 16 + static_cast<std::uint32_t>(is_digit(ch) ? ch - '0' : (ch | 0x20) - 'a' + 10);
    c.advance();
  }
  // Surrogates are refused even when two escapes would form a pair, so a character above U+FFFF
  // needs the eight-digit form.
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return c.error_at(start, "escape names no Unicode scalar value");
  append_utf8(out, cp);
  return ok();
}

// An escape in a basic string, the cursor on the backslash. In a multi-line
// string a backslash at the end of a line joins it to the next text.
Result<void> scan_escape(Cursor& c, std::string& out, bool multiline) {
  const std::size_t start = c.pos();
  c.advance();
  const char ch = c.peek();
  switch (ch) {
    case 'b': out += '\b'; break;
    case 't': out += '\t'; break;
    case 'n': out += '\n'; break;
    case 'f': out += '\f'; break;
    case 'r': out += '\r'; break;
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case 'u':
    // Returns at once, since the call has already moved past the hex digits and the advance after
    // the switch would swallow the character behind them.
    case 'U': return scan_unicode_escape(c, out);
    default: {
      if (multiline && (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')) {
        // Spaces and tabs may stand between the backslash and the line break, but when no break
        // follows them the backslash escapes nothing.
        c.skip_whitespace();
        if (c.take_newline().empty()) {
          if (c.at_end()) return ok();  // the caller reports the unterminated string
          return c.error_at(start, "a backslash in a string must escape something");
        }
        // Drops the blank lines and indentation that follow as well, adding nothing to out: a
        // backslash, a line break, an empty line and four spaces before x read as x alone.
        do {
          c.skip_whitespace();
        } while (!c.take_newline().empty());
        return ok();
      }
      if (c.at_end()) return c.error_at(start, "unterminated string");
      return c.error_at(start, "unknown escape sequence in a string");
    }
  }
  c.advance();
  return ok();
}

// A multi-line string ends at the first three quotes; up to two more belong
// to its text ("""a""""" holds a"").
void take_closing_quotes(Cursor& c, char quote, std::string& out) {
  c.advance(3);
  // Of six quotes in a row, three close the string, two join the text and the sixth stays at the
  // cursor for the caller.
  for (int extra = 0; extra < 2 && c.peek() == quote; ++extra) {
    out += quote;
    c.advance();
  }
}

// The character of a multi-line string at the cursor: a line break (read as
// "\n") or a character TOML allows there.
Result<void> take_multiline_char(Cursor& c, std::string& out) {
  if (std::string_view nl = c.take_newline(); !nl.empty()) {
    out += '\n';
    return ok();
  }
  // A '\r' that gets this far has no '\n' after it, because take_newline would have taken the
  // pair, and is refused as a control character.
  if (is_forbidden_control(c.peek())) return c.error("control character in a string; write it as an escape");
  out += c.peek();
  c.advance();
  return ok();
}

// Converts digits that are already scanned; start only places the error. Underscores and a leading
// + are removed because std::from_chars takes neither. A leading minus stays, so that
// -9223372036854775808 can be read although its positive counterpart doesn't fit. A 0x, 0o or 0b
// prefix must not be part of digits.
Result<std::int64_t> scan_digits_value(Cursor& c, std::size_t start, std::string_view digits, int base) {
  std::string clean;
  std::copy_if(digits.begin(), digits.end(), std::back_inserter(clean), [](char ch) { return ch != '_'; });
  if (!clean.empty() && clean.front() == '+') clean.erase(0, 1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value, base);
  if (ec == std::errc::result_out_of_range) return c.error_at(start, "integer out of range");
  // from_chars stops without an error at the first character it can't use, so the end has to be
  // compared too.
  if (ec != std::errc() || end != clean.data() + clean.size()) return c.error_at(start, "malformed integer");
  return value;
}

// Digits with single underscores between them; false when none are there.
bool skip_digit_run(Cursor& c, bool (*digit)(char)) {
  // An underscore is taken only with a digit right after it: 1_000 is read whole, 1__0 stops after
  // the 1, and 1_ leaves its underscore at the cursor.
  if (!digit(c.peek())) return false;
  while (digit(c.peek()) || (c.peek() == '_' && digit(c.peek(1)))) c.advance();
  return true;
}

// A float beyond double's range reads as infinity or zero, as strtod does.
double out_of_range_float(std::string_view text) {
  const bool negative = text.front() == '-';
  std::string mantissa;
  std::size_t point = std::string_view::npos;
  long exponent = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (is_digit(ch)) {
      mantissa += ch;
    } else if (ch == '.') {
      // Counts the digits before the point, from which the power of ten of the leading digit is
      // worked out below.
      point = mantissa.size();
    } else if (ch == 'e' || ch == 'E') {
      std::from_chars(text.data() + i + (text[i + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
      break;
    }
  }
  if (point == std::string_view::npos) point = mantissa.size();
  const std::size_t first = mantissa.find_first_not_of('0');
  // The power of ten of the first nonzero digit tells too large from too small. 1e400 has point 1
  // and first 0, so 1 - 0 - 1 + 400 = 400 and the result is infinity; 0.001e-400 gives 1 - 3 - 1 -
  // 400 = -403 and so zero.
  const long magnitude = static_cast<long>(point) - static_cast<long>(first) - 1 + exponent;
  const double value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  // Negating 0.0 gives -0.0, so the sign is kept for a vanishing number too.
  return negative ? -value : value;
}

// Cleans the text as scan_digits_value does, for the same reason. The text can't be empty, since
// front() is read; scan_number_or_datetime passes one with at least one digit.
Result<double> float_value(Cursor& c, std::size_t start, std::string_view text) {
  std::string clean;
  std::copy_if(text.begin(), text.end(), std::back_inserter(clean), [](char ch) { return ch != '_'; });
  if (clean.front() == '+') clean.erase(0, 1);
  double value = 0;
  auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (ec == std::errc::result_out_of_range) return out_of_range_float(clean);
  if (ec != std::errc() || end != clean.data() + clean.size()) return c.error_at(start, "malformed float");
  return value;
}

// ---- Dates and times ----

bool digits_at(std::string_view src, std::size_t at, std::size_t count, int& value) {
  // Reads exactly count digits. After a false result value may hold part of a number, so it counts
  // only when the result is true.
  if (at + count > src.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_digit(src[at + i])) return false;
    value = value * 10 + (src[at + i] - '0');
  }
  return true;
}

// 1900 divides by 100 but not by 400 and is a common year; 2000 divides by 400 and is a leap year.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table and must be 1 to 12, which scan_datetime tests before it calls.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// "HH:MM:SS" with an optional fraction at `at`; its length, or 0 when the
// text there has another shape.
std::size_t match_time(std::string_view src, std::size_t at, Time& time) {
  // The order matters: substr throws when its start lies past the end of the text, and a
  // successful digits_at just before it proves that the position is within reach. Ranges aren't
  // checked here, so 99:99:99 matches.
  if (!digits_at(src, at, 2, time.hour) || src.substr(at + 2, 1) != ":" || !digits_at(src, at + 3, 2, time.minute) ||
      src.substr(at + 5, 1) != ":" || !digits_at(src, at + 6, 2, time.second))
    return 0;
  std::size_t end = at + 8;
  time.nanosecond = 0;
  // A point without a digit after it isn't consumed and stays in the input.
  if (end + 1 < src.size() && src[end] == '.' && is_digit(src[end + 1])) {
    ++end;
    // The first digit counts tenths of a second, so .25 adds 200,000,000 and then 50,000,000.
    // After nine digits scale has reached 0 and later ones add nothing.
    std::uint32_t scale = 100'000'000;
    while (end < src.size() && is_digit(src[end])) {
      time.nanosecond += static_cast<std::uint32_t>(src[end] - '0') * scale;  // digits past nanoseconds are dropped
      scale /= 10;
      ++end;
    }
  }
  return end - at;
}

// "+HH:MM", "-HH:MM", "Z" or "z" at `at`; its length, or 0.
std::size_t match_offset(std::string_view src, std::size_t at, int& minutes) {
  if (at < src.size() && (src[at] == 'Z' || src[at] == 'z')) {
    minutes = 0;
    return 1;
  }
  // An offset out of range, such as +24:00, counts as no offset at all: the result is 0 and
  // minutes is left as it was.
  int hours = 0, mins = 0;
  if (at < src.size() && (src[at] == '+' || src[at] == '-') && digits_at(src, at + 1, 2, hours) &&
      src.substr(at + 3, 1) == ":" && digits_at(src, at + 4, 2, mins) && hours <= 23 && mins <= 59) {
    // The sign covers hours and minutes together: -07:30 becomes -(7 * 60 + 30) = -450.
    minutes = (src[at] == '-' ? -1 : 1) * (hours * 60 + mins);
    return 6;
  }
  return 0;
}

// A date, date-time or time at the cursor; nothing when the text has the
// shape of none of them.
std::optional<Result<Datetime>> scan_datetime(Cursor& c) {
  const std::string_view src = c.source();
  const std::size_t start = c.pos();
  Datetime out;
  Date date;
  // The cursor moves only through set_pos, once a shape has matched, so after an empty result the
  // number scanner can begin at the same place.
  if (digits_at(src, start, 4, date.year) && src.substr(start + 4, 1) == "-" &&
      digits_at(src, start + 5, 2, date.month) && src.substr(start + 7, 1) == "-" &&
      digits_at(src, start + 8, 2, date.day)) {
    // 2023-02-29 has the shape of a date, so it is reported as an invalid one instead of being
    // offered to the number scanner.
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month))
      return Result<Datetime>(c.error_at(start, "invalid date"));
    out.date = date;
    std::size_t end = start + 10;
    Time time;
    // A space may separate date and time, but it is consumed only when a time follows. Otherwise
    // end stays right after the day, and the space is ordinary whitespace for the caller.
    if (end < src.size() && (src[end] == 'T' || src[end] == 't' || src[end] == ' ')) {
      if (std::size_t length = match_time(src, end + 1, time)) {
        out.time = time;
        end += 1 + length;
        int offset = 0;
        if (std::size_t offset_length = match_offset(src, end, offset)) {
          out.offset_minutes = offset;
          end += offset_length;
        }
      }
    }
    c.set_pos(end);
  } else {
    Time time;
    std::size_t length = match_time(src, start, time);
    if (length == 0) return std::nullopt;
    out.time = time;
    c.set_pos(start + length);
  }
  // match_time checks the shape alone, so 24:00:00 gets this far and is refused here, as is a
  // second of 60.
  if (out.time && (out.time->hour > 23 || out.time->minute > 59 || out.time->second > 59))
    return Result<Datetime>(c.error_at(start, "invalid time"));
  return Result<Datetime>(out);
}

}  // namespace

// ---- Cursor ----

void Cursor::skip_whitespace() {
  while (peek() == ' ' || peek() == '\t') advance();
}

// Consumes one "\n" or "\r\n" and returns it as a view into the source. An empty result means
// there was none and the cursor hasn't moved; a '\r' on its own doesn't count as a line break.
std::string_view Cursor::take_newline() {
  if (peek() == '\n') {
    advance();
    return src_.substr(pos_ - 1, 1);
  }
  if (peek() == '\r' && peek(1) == '\n') {
    advance(2);
    return src_.substr(pos_ - 2, 2);
  }
  return {};
}

// Lines and columns start at 1, and a position past the end is pulled back to the end. Columns
// count characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): after a two-byte
// character at the start of a line, the next one is in column 2.
Failure Cursor::error_at(std::size_t at, std::string_view message) const {
  at = std::min(at, src_.size());
  const std::string_view before = src_.substr(0, at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  std::size_t column = 1;
  for (std::size_t i = line_start; i < at; ++i)
    if ((static_cast<unsigned char>(src_[i]) & 0xc0) != 0x80) ++column;
  return fail(fmt::format("line {}, column {}: {}", line, column, message));
}

// Gives the length in bytes of the character that text starts with, or 0 when text is empty or
// starts with malformed UTF-8. The lead byte supplies the length and the top bits, and each
// continuation byte adds six more: e2 82 ac builds 0x02, 0x82 and then 0x20ac, with length 3.
std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  if (byte < 0x80) return 1;
  if ((byte & 0xe0) == 0xc0) {
    length = 2, cp = byte & 0x1f;
  } else if ((byte & 0xf0) == 0xe0) {
    length = 3, cp = byte & 0x0f;
  } else if ((byte & 0xf8) == 0xf0) {
    length = 4, cp = byte & 0x07;
  } else {
    return 0;
  }
  if (length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3f);
  }
  // Indexed by length, this is the lowest code point that needs so many bytes, which rules out
  // overlong forms: c0 80 decodes to 0, below 0x80. Lead bytes f5 to f7 pass the mask tests above
  // and fail here, since they put cp beyond 0x10ffff.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return length;
}

// Gives the byte offset of the first bad sequence. A length of 0 has to end the loop, because
// adding it to i would make no progress.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

// ---- Scanners ----

Result<void> scan_comment(Cursor& c) {
  c.advance();  // '#'
  while (!c.at_end() && c.peek() != '\n') {
    // The '\r' of a "\r\n" pair belongs to the line break, which is left for the caller; without
    // this test it would be reported as a control character.
    if (c.peek() == '\r' && c.peek(1) == '\n') break;
    if (is_forbidden_control(c.peek())) return c.error("control character in a comment");
    c.advance();
  }
  return ok();
}

// A dot ends the name, as joining dotted parts is the caller's work. Names made of digits alone
// are accepted.
Result<std::string> scan_bare_key(Cursor& c) {
  const std::size_t start = c.pos();
  while (is_bare_key_char(c.peek())) c.advance();
  if (c.pos() == start) return c.error("expected a key");
  return std::string(c.since(start));
}

Result<std::string> scan_basic_string(Cursor& c) {
  const std::size_t start = c.pos();
  c.advance();
  std::string out;
  while (true) {
    if (c.at_end()) return c.error_at(start, "unterminated string");
    const char ch = c.peek();
    if (ch == '"') {
      c.advance();
      return out;
    }
    if (ch == '\\') {
      ZQV_CHECK(scan_escape(c, out, false));
      continue;
    }
    // Both are control characters as well; testing them first gives the more telling message.
    if (ch == '\n' || ch == '\r') return c.error("line break in a single-line string");
    if (is_forbidden_control(ch)) return c.error("control character in a string; write it as an escape");
    out += ch;
    c.advance();
  }
}

// Has no escapes: a backslash is plain text, and the first single quote ends the string.
Result<std::string> scan_literal_string(Cursor& c) {
  const std::size_t start = c.pos();
  c.advance();
  std::string out;
  while (true) {
    if (c.at_end()) return c.error_at(start, "unterminated string");
    const char ch = c.peek();
    if (ch == '\'') {
      c.advance();
      return out;
    }
    if (ch == '\n' || ch == '\r') return c.error("line break in a single-line string");
    if (is_forbidden_control(ch)) return c.error("control character in a literal string");
    out += ch;
    c.advance();
  }
}

Result<std::string> scan_multiline_basic(Cursor& c) {
  const std::size_t start = c.pos();
  c.advance(3);
  c.take_newline();  // a line break right after the quotes isn't part of the text
  std::string out;
  while (true) {
    if (c.at_end()) return c.error_at(start, "unterminated multi-line string");
    // An escaped quote never takes part in this test, because scan_escape consumes the backslash
    // and the quote in one step.
    if (c.starts_with("\"\"\"")) {
      take_closing_quotes(c, '"', out);
      return out;
    }
    if (c.peek() == '\\') {
      ZQV_CHECK(scan_escape(c, out, true));
      continue;
    }
    ZQV_CHECK(take_multiline_char(c, out));
  }
}

// Backslashes stay as written, but line breaks still become "\n" and up to two quotes may stand
// before the closing three.
Result<std::string> scan_multiline_literal(Cursor& c) {
  const std::size_t start = c.pos();
  c.advance(3);
  c.take_newline();
  std::string out;
  while (true) {
    if (c.at_end()) return c.error_at(start, "unterminated multi-line string");
    if (c.starts_with("'''")) {
      take_closing_quotes(c, '\'', out);
      return out;
    }
    ZQV_CHECK(take_multiline_char(c, out));
  }
}

Result<Value> scan_number_or_datetime(Cursor& c) {
  // Dates and times are tried first because they start like integers: 1979-05-27 would otherwise
  // read as 1979, and 07:32:00 as 0.
  if (auto datetime = scan_datetime(c)) {
    if (!*datetime) return Failure{std::move(*datetime).error()};
    return Value(std::move(**datetime));
  }

  const std::size_t start = c.pos();
  const bool signed_number = c.peek() == '+' || c.peek() == '-';
  if (signed_number) c.advance();
  if (c.starts_with("inf") || c.starts_with("nan")) {
    const bool nan = c.peek() == 'n';
    c.advance(3);
    // The cursor is past the sign by now, so it is read back from the source.
    const bool negative = c.source()[start] == '-';
    const double value = nan ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    return Value(negative ? -value : value);
  }

  // Prefixed numbers take no sign: +0x10 goes on to the decimal branch, which reads +0 and leaves
  // x10 at the cursor.
  if (!signed_number && c.peek() == '0' && (c.peek(1) == 'x' || c.peek(1) == 'o' || c.peek(1) == 'b')) {
    const char radix = c.peek(1);
    c.advance(2);
    const std::size_t digits_start = c.pos();
    bool (*digit)(char) = radix == 'x'   ? is_hex_digit
                          : radix == 'o' ? +[](char ch) { return ch >= '0' && ch <= '7'; }
                                         : +[](char ch) { return ch == '0' || ch == '1'; };
    if (!skip_digit_run(c, digit)) return c.error("expected digits after the number's prefix");
    const int base = radix == 'x' ? 16 : radix == 'o' ? 8 : 2;
    // Only the part after the prefix is converted, while errors point at the start of the whole
    // number.
    ZQV_TRY(std::int64_t value, scan_digits_value(c, start, c.since(digits_start), base));
    return Value(value);
  }

  if (!is_digit(c.peek())) return c.error_at(start, "expected a value");
  if (c.peek() == '0') {
    c.advance();  // no more digits may follow a leading zero
  } else {
    skip_digit_run(c, is_digit);
  }
  bool is_float = false;
  // A point or an exponent mark is taken only when a digit follows, so 1. and 1e both give the
  // integer 1 and leave the rest at the cursor.
  if (c.peek() == '.' && is_digit(c.peek(1))) {
    c.advance();
    skip_digit_run(c, is_digit);
    is_float = true;
  }
  if ((c.peek() == 'e' || c.peek() == 'E') &&
      (is_digit(c.peek(1)) || ((c.peek(1) == '+' || c.peek(1) == '-') && is_digit(c.peek(2))))) {
    // The condition has shown a digit after the e or after its sign, so this step lands on a
    // digit.
    c.advance(is_digit(c.peek(1)) ? 1 : 2);
    skip_digit_run(c, is_digit);
    is_float = true;
  }
  if (is_float) {
    ZQV_TRY(double value, float_value(c, start, c.since(start)));
    return Value(value);
  }
  ZQV_TRY(std::int64_t value, scan_digits_value(c, start, c.since(start), 10));
  return Value(value);
}

}  // namespace zqv::toml::detail
