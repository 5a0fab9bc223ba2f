#include "zqv-core/proc/utf8.hpp"

#include <cstdint>

namespace zqv::proc {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
  int length;            // 0 for a byte that cannot start a sequence
  std::uint8_t low = 0x80;  // allowed range of the second byte
  std::uint8_t high = 0xBF;
};

// The second-byte ranges exclude overlong forms, surrogates and code points
// above U+10FFFF.
Lead classify(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    Lead lead = classify(b);
    if (lead.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Count how many bytes of the sequence are valid; a broken or cut
    // sequence becomes one replacement for its valid prefix.
    int valid = 1;
    while (valid < lead.length && i + valid < bytes.size()) {
      auto c = static_cast<std::uint8_t>(bytes[i + valid]);
      std::uint8_t low = valid == 1 ? lead.low : 0x80;
      std::uint8_t high = valid == 1 ? lead.high : 0xBF;
      if (c < low || c > high) break;
      ++valid;
    }
    if (valid == lead.length) {
      out.append(bytes.substr(i, valid));
    } else {
      out.append(kReplacement);
    }
    i += valid;
  }
  return out;
}

}  // namespace zqv::proc
