#pragma once
// Reading single values out of a JSON value the strict way the command
// dispatchers do.

#include <cstdint>
#include <optional>
#include <string>

#include "zqv-core/json/value.hpp"

namespace zqv::json {

// A JSON integer that fits a signed 64-bit number; fractions, larger numbers
// and every other type give nothing.
std::optional<std::int64_t> json_as_i64(const Value& value);

}  // namespace zqv::json
