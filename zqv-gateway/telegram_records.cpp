#include "zqv-gateway/telegram_records.hpp"

#include <algorithm>

#include "zqv-core/base/log.hpp"

namespace zqv::gateway::telegram {

std::variant<UpdateBatch, ChatApiError> read_updates(std::string_view body) {
  auto result = telegram_outcome<json::Value>("getUpdates", body);
  if (auto* error = std::get_if<ChatApiError>(&result)) return std::move(*error);
  const json::Value& elements = std::get<json::Value>(result);
  if (!elements.is_array()) return ChatApiError::unexpected_reply(ChatService::Telegram, "getUpdates");
  UpdateBatch batch;
  for (const auto& element : elements) {
    // The id alone, read leniently, so the offset moves past an unreadable update.
    std::optional<std::int64_t> id;
    if (element.is_object()) {
      if (auto found = element.find("update_id"); found != element.end() && found->is_number_integer())
        id = found->get<std::int64_t>();
    }
    if (id) batch.last_id = std::max(batch.last_id.value_or(*id), *id);
    auto update = json::from_value<Update>(element);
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
