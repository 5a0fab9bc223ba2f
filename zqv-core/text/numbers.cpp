/*
 * Copies the decimal digits left to right, putting a comma wherever a multiple of three digits is
 * still to come.
 */
#include "zqv-core/text/numbers.hpp"

namespace zqv::text {

std::string group_thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace zqv::text
