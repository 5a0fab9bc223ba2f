#include "zqv-gateway/telegram_records.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "zqv-core/base/log.hpp"
#include "zqv-core/json/content.hpp"
#include "zqv-core/json/outline.hpp"

namespace zqv::gateway::telegram {

namespace {

// The "result" array of a reply that is exactly {"ok": true, "result": [...]}
// (what every good getUpdates answer is), or none: anything else takes the
// general road, which reads refusals and odd envelopes.
const json::Content* plain_result_array(const json::Content& reply) {
  using Kind = json::Content::Kind;
  if (reply.kind != Kind::object || reply.members.size() != 2) return nullptr;
  const json::Content::Member& ok = reply.members[0];
  const json::Content::Member& result = reply.members[1];
  if (ok.key != "ok" || ok.value.kind != Kind::boolean || !ok.value.boolean) return nullptr;
  if (result.key != "result" || result.value.kind != Kind::array) return nullptr;
  return &result.value;
}

std::optional<std::int64_t> lenient_update_id(const json::Content& element) {
  using Kind = json::Content::Kind;
  if (element.kind != Kind::object) return std::nullopt;
  std::optional<std::int64_t> id;
  // The last of repeated members counts, as it does once read into a value.
  for (const json::Content::Member& member : element.members) {
    if (member.key != "update_id") continue;
    if (member.value.kind == Kind::i64) id = member.value.i64;
    else if (member.value.kind == Kind::u64) id = static_cast<std::int64_t>(member.value.u64);
    else id.reset();
  }
  return id;
}

// One update read from the parsed text; an update the record reader refuses
// (repeated members, say) is read again the general way, so it reads exactly
// as it would from a value.
Result<Update> read_update(const json::Content& element) {
  if (auto update = json::from_content<Update>(element)) return update;
  return json::from_value<Update>(json::value_of(element));
}

// The "message_id" of a reply that is exactly {"ok": true, "result": {...}}
// with one "message_id" written as a whole number within 64 bits, read from
// one outline pass over the text; none for any other reply, which takes the
// general road. The whole message is then never built just to read its id.
std::optional<std::int64_t> plain_message_id(std::string_view body) {
  Result<std::optional<json::NestedOutline>> reply = json::outline_nested(body, "result");
  if (!reply || !*reply || (*reply)->members.size() != 2 || !(*reply)->nested) return std::nullopt;
  const json::OutlineMember& ok = (*reply)->members[0];
  const json::OutlineMember& result = (*reply)->members[1];
  if (ok.name != "ok" || ok.source != "true" || result.name != "result") return std::nullopt;
  const json::OutlineMember* id = nullptr;
  for (const json::OutlineMember& member : *(*reply)->nested) {
    if (member.name != "message_id") continue;
    if (id) return std::nullopt;
    id = &member;
  }
  if (!id) return std::nullopt;
  const std::string_view digits = id->source;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

std::variant<std::int64_t, ChatApiError> read_sent_message_id(std::string_view body) {
  if (const std::optional<std::int64_t> id = plain_message_id(body)) return *id;
  auto sent = telegram_outcome<MessageRef>("sendMessage", body);
  if (auto* error = std::get_if<ChatApiError>(&sent)) return std::move(*error);
  return std::get<MessageRef>(sent).message_id;
}

std::variant<UpdateBatch, ChatApiError> read_updates(std::string_view body) {
  // A good batch is parsed once and each update read from that parse:
  // turning it into a value and each update back again cost more than the
  // reading itself.
  Result<json::Content> parsed = json::parse_content(body);
  const json::Content* elements = parsed ? plain_result_array(*parsed) : nullptr;
  json::Content general;
  if (!elements) {
    auto result = telegram_outcome<json::Value>("getUpdates", body);
    if (auto* error = std::get_if<ChatApiError>(&result)) return std::move(*error);
    const json::Value& value = std::get<json::Value>(result);
    if (!value.is_array()) return ChatApiError::unexpected_reply(ChatService::Telegram, "getUpdates");
    general = json::content_of(value);
    elements = &general;
  }
  UpdateBatch batch;
  for (const json::Content& element : elements->elements) {
    // The id alone, read leniently, so the offset moves past an unreadable update.
    const std::optional<std::int64_t> id = lenient_update_id(element);
    if (id) batch.last_id = std::max(batch.last_id.value_or(*id), *id);
    auto update = read_update(element);
    if (!update) {
      log::write("[gateway] ", "telegram: skipped an update that doesn't read: {}",
                 id ? std::to_string(*id) : std::string("without an id"));
      continue;
    }
    batch.last_id = std::max(batch.last_id.value_or(update->update_id), update->update_id);
    batch.updates.push_back(std::move(*update));
  }
  return batch;
}

}  // namespace zqv::gateway::telegram
