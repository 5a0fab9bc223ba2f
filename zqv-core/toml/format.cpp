/*
 * Turns names, strings and doubles into TOML text. A key that can't stand bare goes through the
 * string formatter, which replaces malformed UTF-8 instead of failing.
 */
#include "zqv-core/toml/detail/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "zqv-core/toml/detail/lexical.hpp"

namespace zqv::toml::detail {

namespace {

bool is_bare_key(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '-';
  });
}

}  // namespace

std::string format_key(std::string_view name) { return is_bare_key(name) ? std::string(name) : format_string(name); }

std::string format_key_path(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    // Empty only before the first part, since even an empty name adds two quotes: the names a and
    // "b c" give a."b c".
    if (!out.empty()) out += '.';
    out += format_key(name);
  }
  return out;
}

std::string format_string(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    // Length 1 is an ASCII character, which may need an escape. At length 0 one byte is skipped,
    // so the loop moves on in malformed text too.
    if (length != 1) {
      out += length == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(0, length);  // U+FFFD
      text.remove_prefix(std::max<std::size_t>(length, 1));
      continue;
    }
    const char ch = text.front();
    text.remove_prefix(1);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(ch));
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string format_float(double number) {
  // NaN and infinity must leave before the ".0" step, which would turn "inf" into "inf.0".
  if (std::isnan(number)) return std::signbit(number) ? "-nan" : "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  char buffer[64];
  // The shortest text that reads back as the same double: 1e30 gives "1e+30", and 3 gives "3",
  // which still needs ".0".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  std::string out(buffer, end);
  // TOML needs a fraction or an exponent to tell a float from an integer.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

}  // namespace zqv::toml::detail
