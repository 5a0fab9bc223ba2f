/*
 * Builds each line as a JSON value before writing it, so the serializer does the escaping and a
 * reply's id keeps its type.
 */
#include "zqv-hub/protocol/detail/encoding.hpp"

namespace zqv::hub {

std::string encode_request_line(std::uint64_t id, std::string_view method, const json::Value& params) {
  return json::to_compact(json::Value{{"id", id}, {"method", std::string(method)}, {"params", params}});
}

std::string encode_reply_line(const json::Value& id, const json::Value& result) {
  return json::to_compact(json::Value{{"id", id}, {"result", result}});
}

}  // namespace zqv::hub
