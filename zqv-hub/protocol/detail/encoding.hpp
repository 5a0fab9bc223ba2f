#pragma once
// The lines the hub service writes to the app-server for the chat router.
// Compact, keys in byte order, no line feed (the link adds it).

#include <cstdint>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::hub {

// {"id":<id>,"method":<method>,"params":<params>}
std::string encode_request_line(std::uint64_t id, std::string_view method, const json::Value& params);

// {"id":<id>,"result":<result>}; the id exactly as the app-server sent it.
std::string encode_reply_line(const json::Value& id, const json::Value& result);

}  // namespace zqv::hub
