#pragma once
// The values host functions give back, built by their shape: scalars and
// handles, cases of variants, options and results, lists of bytes, and the
// one-result list a host function returns.

#include <optional>
#include <string>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-tools/component/abi.hpp"

namespace zqv::tools::component::values {

inline Value scalar(std::uint64_t bits) { return Value{bits, {}, {}}; }
inline Value ok(std::optional<Value> payload = std::nullopt) { return Value::of_case(0, std::move(payload)); }
inline Value err(std::optional<Value> payload = std::nullopt) { return Value::of_case(1, std::move(payload)); }
inline Value none() { return Value::of_case(0); }
inline Value some(Value value) { return Value::of_case(1, std::move(value)); }
inline Value bytes_value(std::string bytes) {
  Value out;
  out.text = std::move(bytes);
  return out;
}
inline Result<std::vector<Value>> one(Value value) { return std::vector<Value>{std::move(value)}; }

}  // namespace zqv::tools::component::values
