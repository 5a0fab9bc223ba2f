/*
 * Writes a byte as two digits, high half first, and reads pairs back, stopping at the first bad
 * one.
 */
#include "zqv-core/crypto/hex.hpp"

#include <fmt/format.h>

#include "zqv-core/text/ascii.hpp"

namespace zqv::crypto {
std::string hex_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // A plain char may be signed, and a byte from 0x80 up would then give a negative index.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail(fmt::format("invalid hex length {}", text.size()));
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = text::hex_digit_value(text[i]), low = text::hex_digit_value(text[i + 1]);
    // When both digits are bad, the first one's offset is reported.
    if (high < 0 || low < 0) return fail(fmt::format("invalid hex digit at offset {}", high < 0 ? i : i + 1));
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

}  // namespace zqv::crypto
