/*
 * Yes-or-no tests on the params of requests, plus a helper that cuts a server's name out of a
 * config key. The sandbox policy tests are closed lists: an unknown member or a wrong type makes
 * them false instead of being ignored. Each knows a single form, so a caller that accepts several
 * asks them in turn. config_server_name only cuts text, and is_tool_server_name has to judge the
 * result.
 */
#include "zqv-hub/protocol/detail/line_checks.hpp"

#include <algorithm>
#include <array>

namespace zqv::hub {

bool only_text_and_images(const json::Value::array_t& items) {
  return std::all_of(items.begin(), items.end(), [](const json::Value& item) {
    if (!item.is_object()) return false;
    auto type = item.find("type");
    // Only "type" is looked at; the item's other members are not judged here.
    return type != item.end() && type->is_string() && (*type == "text" || *type == "image");
  });
}

bool keys_hold_booleans(std::initializer_list<std::string_view> names, const json::Value::object_t& object) {
  return std::all_of(names.begin(), names.end(), [&](std::string_view name) {
    auto member = object.find(std::string(name));
    return member == object.end() || member->second.is_boolean();
  });
}

bool is_workspace_sandbox_policy(const json::Value& policy, std::optional<std::string_view> writable_root) {
  static constexpr std::array<std::string_view, 5> kMembers = {"type", "networkAccess", "writableRoots",
                                                               "excludeSlashTmp", "excludeTmpdirEnvVar"};
  if (!policy.is_object()) return false;
  for (const auto& [key, value] : policy.items()) {
    // An unknown member fails the whole policy, so a new app-server option stays refused until it
    // is added to kMembers.
    if (std::find(kMembers.begin(), kMembers.end(), key) == kMembers.end()) return false;
  }
  auto type = policy.find("type");
  if (type == policy.end() || *type != "workspaceWrite") return false;
  auto network = policy.find("networkAccess");
  // Internet access must be stated outright; a policy that leaves it out is refused.
  if (network == policy.end() || !network->is_boolean()) return false;
  if (auto roots = policy.find("writableRoots"); roots != policy.end()) {
    if (!roots->is_array()) return false;
    const bool empty = roots->empty();
    // The list may hold the root once and nothing else: with root "/w", ["/w"] passes, while
    // ["/w", "/w"] and ["/w/"] don't.
    const bool just_the_root = writable_root && roots->size() == 1 && (*roots)[0].is_string() &&
                               (*roots)[0].get_ref<const std::string&>() == *writable_root;
    if (!empty && !just_the_root) return false;
  }
  return keys_hold_booleans({"excludeTmpdirEnvVar", "excludeSlashTmp"}, policy.get_ref<const json::Value::object_t&>());
}

bool is_read_only_sandbox_policy(const json::Value& policy) {
  // Two members in all, both found by name, leave no room for a third. is_object goes first
  // because value() throws on anything else.
  if (!policy.is_object() || policy.size() != 2 || policy.value("type", json::Value()) != "readOnly") return false;
  auto network = policy.find("networkAccess");
  return network != policy.end() && network->is_boolean();
}

bool is_full_access_sandbox_policy(const json::Value& policy) {
  return policy.is_object() && policy.size() == 1 && policy.value("type", json::Value()) == "dangerFullAccess";
}

std::optional<std::string_view> config_server_name(std::string_view key, std::string_view suffix) {
  constexpr std::string_view kPrefix = "mcp_servers.";
  // The length test stops prefix and suffix from sharing a dot. With the suffix ".enabled",
  // "mcp_servers.enabled" has 19 characters but needs at least 12 + 8 = 20. Without the test the
  // subtraction below would wrap around and "enabled" would come out as the name.
  if (!key.starts_with(kPrefix) || !key.ends_with(suffix) || key.size() < kPrefix.size() + suffix.size())
    return std::nullopt;
  // "mcp_servers.files.enabled" gives substr(12, 25 - 12 - 8), which is "files". The view points
  // into the key's text and must not outlive it. The name can be empty.
  return key.substr(kPrefix.size(), key.size() - kPrefix.size() - suffix.size());
}

// ASCII letters and digits, "-" and "_" only, whatever the locale. Leaving out the dot keeps a
// name to one level of the config path.
bool is_tool_server_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace zqv::hub
