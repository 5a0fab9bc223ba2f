#include "zqv-docs/strings.hpp"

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
    if (gap && !out.empty()) out += ' ';
    gap = false;
    text::append_utf8(out, c);
  });
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::u16string utf16le_units(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return units;
}

}  // namespace zqv::docs
