#pragma once
// Small text helpers the readers share.

#include <optional>
#include <string>
#include <string_view>

namespace zqv::docs {

// The white-space-separated words joined by single spaces.
std::string words_joined(std::string_view text);

// Every `from` replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Little-endian UTF-16 bytes (an odd last byte ignored) as code units.
std::u16string utf16le_units(std::string_view bytes);

}  // namespace zqv::docs
