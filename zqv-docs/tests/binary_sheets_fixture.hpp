#pragma once
// Little-endian record writers for the binary workbook tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zqv::docs::test {

inline std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
inline std::string f64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return le(bits, 8);
}
// ASCII text as UTF-16LE units.
inline std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

}  // namespace zqv::docs::test
