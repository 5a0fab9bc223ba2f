#pragma once
// Where a reading error stood in the text, told as " at line L column C".

#include <cstddef>
#include <string>
#include <string_view>

namespace zqv::json::syntax {

// Line counts from 1; column is the number of bytes of that line before
// `offset`, so a byte that was looked at is reported by its 1-based column.
std::string with_position(std::string_view message, std::string_view text, std::size_t offset);

}  // namespace zqv::json::syntax
