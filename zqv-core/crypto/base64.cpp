/*
 * Converts bytes to base64 text and back with one encoder and one decoder, both driven by an
 * Alphabet that gives the symbols and says whether padding is used. The decoder checks the length
 * first, then each character, then the leftover bits and the padding, and returns bytes only when
 * all of these hold. Each alphabet's reverse table is built at its first decode and kept for later
 * calls.
 */
#include "zqv-core/crypto/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace zqv::crypto {
namespace {

struct Alphabet {
  const char* symbols;
  bool padded;
};

constexpr Alphabet standard{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true};
constexpr Alphabet url_safe{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false};

// Maps a byte to its 6-bit value, or to -1 when it is outside the alphabet, as "=" is.
std::array<int8_t, 256> reverse_table(const Alphabet& alphabet) {
  std::array<int8_t, 256> table;
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet.symbols[i])] = static_cast<int8_t>(i);
  return table;
}

std::string encode(std::string_view bytes, const Alphabet& alphabet) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters, of which the unpadded form uses 6.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet.symbols[(n >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One last byte gives two symbols and two give three. The bits below the data stay zero, which
    // the decoder insists on.
    uint32_t n = uint32_t{p[i]} << 16;
    if (rest == 2) n |= uint32_t{p[i + 1]} << 8;
    out.push_back(alphabet.symbols[(n >> 18) & 63]);
    out.push_back(alphabet.symbols[(n >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet.symbols[(n >> 6) & 63]);
    if (alphabet.padded) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> decode(std::string_view text, const Alphabet& alphabet, const std::array<int8_t, 256>& values) {
  std::size_t data_length = text.size();
  // At most two "=" are taken off the end. A third stays in the data and fails there as an invalid
  // character.
  if (alphabet.padded) {
    if (text.size() % 4 != 0) return fail(fmt::format("invalid base64 length {}: not a multiple of 4", text.size()));
    while (data_length > 0 && text.size() - data_length < 2 && text[data_length - 1] == '=') --data_length;
  }
  // A single character left over holds 6 bits, too few for a byte.
  if (data_length % 4 == 1) return fail(fmt::format("invalid base64 length {}", text.size()));

  std::string out;
  out.reserve(data_length / 4 * 3 + 2);
  uint32_t buffer = 0;
  // Counts the low bits of `buffer` not yet written out, at most 6 after each character. Bits
  // already written need no clearing: they shift off the top of the unsigned buffer or are masked
  // away.
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int value = values[c];
    if (value < 0) {
      // Only visible ASCII is quoted as itself; spaces, control bytes and bytes from 0x7F up are
      // shown in hex.
      if (c >= 0x21 && c < 0x7F)
        return fail(fmt::format("invalid base64 character '{}' at offset {}", static_cast<char>(c), i));
      return fail(fmt::format("invalid base64 byte 0x{:02X} at offset {}", c, i));
    }
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Leftover bits carry no data; a text where they aren't zero is a second
  // spelling of the same bytes and is refused.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
    return fail(fmt::format("invalid base64: the last character at offset {} has trailing bits set", data_length - 1));
  // A padded text needs exactly the padding its data length implies.
  if (alphabet.padded && text.size() - data_length != (4 - data_length % 4) % 4)
    return fail(fmt::format("invalid base64 padding at offset {}", data_length));
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, standard); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, url_safe); }

Result<std::string> base64_decode(std::string_view text) {
  // A local static is initialised once, even when several threads decode at the same time.
  static const auto values = reverse_table(standard);
  return decode(text, standard, values);
}

Result<std::string> base64url_decode(std::string_view text) {
  static const auto values = reverse_table(url_safe);
  return decode(text, url_safe, values);
}

}  // namespace zqv::crypto
