#pragma once
// Hexadecimal text of bytes: lowercase out, either case in.

#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::crypto {

std::string hex_encode(std::string_view bytes);

// Two digits per byte; anything else (odd length, other characters) fails.
Result<std::string> hex_decode(std::string_view text);

}  // namespace zqv::crypto
