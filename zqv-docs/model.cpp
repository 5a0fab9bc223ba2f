#include "zqv-docs/model.hpp"

#include "zqv-core/text/utf8.hpp"

namespace zqv::docs {

std::size_t estimate_tokens(std::string_view text) {
  std::size_t ascii = 0;
  std::size_t other = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::DecodedChar c = text::decode_at(text, pos);
    (c.code_point < 0x80 ? ascii : other) += 1;
    pos += c.length;
  }
  return (ascii + 3) / 4 + other;
}

std::string format_thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace zqv::docs
