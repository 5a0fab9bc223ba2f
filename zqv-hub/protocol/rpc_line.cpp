/*
 * Parses single protocol lines, picks out a request's id, and writes ids and error replies as
 * compact JSON.
 */
#include "zqv-hub/protocol/detail/rpc_line.hpp"

namespace zqv::hub {

std::optional<json::Value> parse_object(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<json::Value> request_id_of(std::string_view line) {
  auto object = parse_object(line);
  // Notifications lack an id and replies lack a method, so both give nullopt; a present id of null
  // is still returned.
  if (!object || !object->contains("method")) return std::nullopt;
  auto id = object->find("id");
  if (id == object->end()) return std::nullopt;
  return *id;
}

std::string id_text(const json::Value& id) { return json::to_compact(id); }

std::string error_reply_line(const json::Value& id, std::string_view message) {
  json::Value reply = {{"id", id}, {"error", {{"code", kHubErrorCode}, {"message", std::string(message)}}}};
  return json::to_compact(reply);
}

}  // namespace zqv::hub
