#pragma once
// Checks on the params of requests bound for the app-server, shared by the
// relay's filter (lines from the front end) and the hub's request rules
// (lines from the chat router and the scheduler).

#include <optional>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::hub {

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

}  // namespace zqv::hub
