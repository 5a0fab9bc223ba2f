#pragma once
// Lookups on JSON values where a member of the wrong kind counts as absent,
// the reading rule of every request, chunk and event the dialects handle.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::shim::read {

// The member `key` of an object, or null when `value` isn't an object or has none.
inline const json::Value* member(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}
inline json::Value* member(json::Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

inline bool has(const json::Value& value, std::string_view key) { return member(value, key) != nullptr; }

// Follows object members along `path`.
inline const json::Value* path(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &value;
  for (std::string_view key : keys) {
    at = member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

inline const std::string* as_text(const json::Value* value) {
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// The text member `key`, or null.
inline const std::string* text(const json::Value& value, std::string_view key) { return as_text(member(value, key)); }

// The text member `key`, or "" when it is missing or not text.
inline std::string_view text_or_empty(const json::Value& value, std::string_view key) {
  const std::string* s = text(value, key);
  return s != nullptr ? std::string_view(*s) : std::string_view();
}

inline const json::Value::array_t* as_array(const json::Value* value) {
  return value != nullptr && value->is_array() ? value->get_ptr<const json::Value::array_t*>() : nullptr;
}

inline const json::Value::array_t* array(const json::Value& value, std::string_view key) {
  return as_array(member(value, key));
}

// A non-negative whole number; negative, fractional and other values are not counts.
inline std::optional<std::uint64_t> as_count(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

inline std::optional<std::uint64_t> count(const json::Value& value, std::string_view key) {
  return as_count(member(value, key));
}

// The item kind of a Responses input item: its text "type", else "message".
inline std::string_view item_type(const json::Value& item) {
  const std::string* type = text(item, "type");
  return type != nullptr ? std::string_view(*type) : std::string_view("message");
}

}  // namespace zqv::shim::read
