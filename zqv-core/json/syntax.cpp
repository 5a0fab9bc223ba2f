/*
 * Turns a byte offset into a line and column appended to a message.
 */
#include "zqv-core/json/detail/syntax.hpp"

#include <algorithm>

namespace zqv::json::syntax {

std::string with_position(std::string_view message, std::string_view text, std::size_t offset) {
  // An offset past the end reports the end of the text.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t last_break = before.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? offset : offset - last_break - 1;
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

}  // namespace zqv::json::syntax
