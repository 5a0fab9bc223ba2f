#pragma once
// Readers of `runtime_call` parameters. A member that is missing or null is
// absent; parameters that aren't an object have no members. A value of the
// wrong shape is refused with "badRequest" naming the parameter.

#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::runtime {

class Params {
 public:
  explicit Params(const json::Value& params) : params_(params) {}

  // The member, or none when it is absent or null.
  const json::Value* member(std::string_view name) const;

  template <class T>
  Result<std::optional<T>> optional(std::string_view name) const {
    const json::Value* value = member(name);
    if (!value) return std::optional<T>();
    Result<T> read = json::from_value<T>(*value);
    if (!read) return fail(mismatch(name, read.error()));
    return std::optional<T>(std::move(read).value());
  }

  template <class T>
  Result<T> required(std::string_view name) const {
    ZQV_TRY(std::optional<T> value, optional<T>(name));
    if (!value) return fail(missing(name));
    return std::move(*value);
  }

 private:
  static Error mismatch(std::string_view name, const Error& reason);
  static Error missing(std::string_view name);

  const json::Value& params_;
};

}  // namespace zqv::runtime
