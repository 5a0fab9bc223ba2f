#pragma once
// Checks on the params of requests bound for the app-server, shared by the
// relay's filter (lines from the front end) and the hub's request rules
// (lines from the chat router and the scheduler).

#include <optional>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::hub {

// The object's member `name`, or none when it is missing or null.
inline const json::Value* present_member(const json::Value& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// True when every element is an object whose "type" is exactly "text" or
// "image". An empty array passes.
bool only_text_and_images(const json::Value::array_t& items);

// True when each listed name that the object holds has a boolean value.
// Names the object lacks are passed over.
bool keys_hold_booleans(std::initializer_list<std::string_view> names, const json::Value::object_t& object);

// The workspace form of a "sandboxPolicy": {"type": "workspaceWrite",
// "networkAccess": bool} with optional "writableRoots" and the two boolean
// exclude flags, nothing else. `writable_root` is the one folder that
// "writableRoots" may name; without it only an absent or empty list passes.
bool is_workspace_sandbox_policy(const json::Value& policy, std::optional<std::string_view> writable_root);

// {"type": "readOnly", "networkAccess": bool}, nothing else.
bool is_read_only_sandbox_policy(const json::Value& policy);

// {"type": "dangerFullAccess"}, nothing else.
bool is_full_access_sandbox_policy(const json::Value& policy);

// The endings of the "config" keys that set one MCP server's options:
// "mcp_servers.<name><suffix>".
inline constexpr std::string_view kApprovalModeSuffix = ".default_tools_approval_mode";
inline constexpr std::string_view kEnabledSuffix = ".enabled";

// The <name> of a "mcp_servers.<name><suffix>" key, else nothing.
std::optional<std::string_view> config_server_name(std::string_view key, std::string_view suffix);

// Not empty, and only ASCII letters, digits, "-" and "_".
bool is_tool_server_name(std::string_view name);

}  // namespace zqv::hub
