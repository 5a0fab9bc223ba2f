#pragma once
// Reading members of a JSON object given by a caller (tool arguments,
// command parameters): a member counts only with the expected type.

#include <optional>
#include <string>

#include "zqv-core/json/value.hpp"

namespace zqv::schedule {

// The member, or null when `object` isn't an object or lacks it.
inline const json::Value* member(const json::Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The member's text when it is a string.
inline std::optional<std::string> string_member(const json::Value& object, const char* name) {
  const json::Value* v = member(object, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace zqv::schedule
