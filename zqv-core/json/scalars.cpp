/*
 * Converts a JSON integer to signed 64 bits, giving nothing rather than wrapping or rounding.
 */
#include "zqv-core/json/scalars.hpp"

#include <limits>

namespace zqv::json {

std::optional<std::int64_t> json_as_i64(const Value& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // 9223372036854775807 still passes; one more would not fit the cast below.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace zqv::json
