/*
 * Stateless text helpers: each builds a new value, so no result points into the input.
 */
#include "zqv-docs/detail/strings.hpp"

#include <charconv>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::docs {

std::string words_joined(std::string_view text) {
  std::string out;
  bool gap = false;
  text::for_each_char(text, [&](char32_t c) {
    if (text::is_white_space(c)) {
      gap = true;
      return;
    }
    // The space waits until another word follows, so none ends up at either end.
    if (gap && !out.empty()) out += ' ';
    gap = false;
    text::append_utf8(out, c);
  });
  return out;
}

// One leading plus is dropped, as from_chars accepts none. Other characters or a value past 64
// bits give nullopt: "+12" is 12, while "12a" and "-3" are refused.
std::optional<std::uint64_t> whole_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::u16string utf16le_units(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return units;
}

}  // namespace zqv::docs
