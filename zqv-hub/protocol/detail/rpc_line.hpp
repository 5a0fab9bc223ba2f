#pragma once
// Small pieces of JSON-RPC line handling shared by the multiplexer and the
// relay's filter. A line is one JSON object; lines we build ourselves are
// compact, keys in byte order, without a "jsonrpc" member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::hub {

// The error code of every reply the hub makes up itself.
inline constexpr std::int64_t kHubErrorCode = -32000;

// The line as a JSON object, or nothing when it is not valid JSON or not an object.
std::optional<json::Value> parse_object(std::string_view line);

// The "id" of a request (an object with both "method" and "id"), else nothing.
std::optional<json::Value> request_id_of(std::string_view line);

// The compact text of an id: 7 gives `7`, "a" gives `"a"`. Ids are compared
// by this text, so 7 and "7" stay different requests.
std::string id_text(const json::Value& id);

// {"error":{"code":-32000,"message":...},"id":...}
std::string error_reply_line(const json::Value& id, std::string_view message);

}  // namespace zqv::hub
