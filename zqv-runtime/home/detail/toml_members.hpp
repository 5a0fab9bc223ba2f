#pragma once
// Small readers over the members of a config.toml table.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zqv-core/toml/item.hpp"

namespace zqv::runtime::home {

// (key, the string) when the item is a string.
inline std::optional<std::pair<std::string, std::string>> string_members(std::string_view key, const toml::Item& item) {
  if (const std::string* text = item.as_string()) return std::pair{std::string(key), *text};
  return std::nullopt;
}

// (tool, its mode) when the item is a table or inline table whose
// `approval_mode` is a string.
inline std::optional<std::pair<std::string, std::string>> approval_mode_member(std::string_view tool,
                                                                               const toml::Item& item) {
  const toml::TableLike* table = item.as_table_like();
  const toml::Item* mode = table ? table->get("approval_mode") : nullptr;
  if (const std::string* text = mode ? mode->as_string() : nullptr) return std::pair{std::string(tool), *text};
  return std::nullopt;
}

}  // namespace zqv::runtime::home
