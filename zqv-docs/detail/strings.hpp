#pragma once
// Small text helpers the readers share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::docs {

// The white-space-separated words joined by single spaces.
std::string words_joined(std::string_view text);

// Decimal digits after an optional "+", fitting in 64 bits; none otherwise.
std::optional<std::uint64_t> whole_number(std::string_view text);

// Little-endian UTF-16 bytes (an odd last byte ignored) as code units.
std::u16string utf16le_units(std::string_view bytes);

}  // namespace zqv::docs
