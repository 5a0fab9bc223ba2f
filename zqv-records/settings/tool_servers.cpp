/*
 * Classifies a tool server by its name alone, against a fixed list of roles or a prefix, without
 * looking at any stored entry.
 */
#include "zqv-records/settings/tool_servers.hpp"

#include <array>

namespace zqv::runtime {

bool is_builtin_server(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kRoles = {"documents", "skills", "media", "web", "schedule", "mail"};
  for (std::string_view role : kRoles)
    if (name == role) return true;
  return false;
}

bool is_marketplace_server(std::string_view name) { return name.starts_with("zq-"); }

}  // namespace zqv::runtime
