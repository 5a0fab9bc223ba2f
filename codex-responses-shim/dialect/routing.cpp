#include "codex-responses-shim/dialect/routing.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/dialect/out.hpp"

namespace zqv::shim {
namespace {

// The slot table's key for the compaction requests of a conversation.
constexpr std::string_view compaction_key_prefix = "compaction:";

// A text field of the turn metadata that the agent sends as JSON text inside
// "client_metadata"; none when the metadata or the field is missing or
// malformed.
std::optional<std::string> turn_metadata_text(const json::Value& request, std::string_view field) {
  const std::string* metadata = read::as_text(read::path(request, {"client_metadata", "x-codex-turn-metadata"}));
  if (metadata == nullptr) return std::nullopt;
  auto parsed = json::parse(*metadata);
  if (!parsed) return std::nullopt;
  const std::string* value = read::text(*parsed, field);
  if (value == nullptr) return std::nullopt;
  return *value;
}

// The entry a new key takes the slot of, or none when this turn may not evict.
// Ties on last use go to the entry earlier in the list.
const SlotAssignment* eviction_victim(const std::vector<SlotAssignment>& entries, bool background) {
  auto oldest = [&](bool only_background_entries) -> const SlotAssignment* {
    const SlotAssignment* victim = nullptr;
    for (const SlotAssignment& entry : entries) {
      if (only_background_entries && entry.foreground) continue;
      if (victim == nullptr || entry.last_used < victim->last_used) victim = &entry;
    }
    return victim;
  };
  if (const SlotAssignment* victim = oldest(true)) return victim;
  return background ? nullptr : oldest(false);
}

}  // namespace

bool is_background_turn(const json::Value& request) {
  const std::optional<std::string> surface = turn_metadata_text(request, "zqv_surface");
  return surface && !surface->empty() && *surface != "desktop";
}

bool is_chat_app_turn(const json::Value& request) {
  const std::optional<std::string> surface = turn_metadata_text(request, "zqv_surface");
  return surface == "telegram" || surface == "slack";
}

bool is_compaction_request(const json::Value& request) {
  return turn_metadata_text(request, "request_kind") == "compaction";
}

std::optional<ServedModel> apply_routing(json::Value& request, std::span<const ServedModel> served) {
  const std::string* model = read::text(request, "model");
  if (model == nullptr || served.empty()) return std::nullopt;
  for (const ServedModel& entry : served) {
    if (entry.name != *model) continue;
    request["model"] = entry.upstream_model;
    if (entry.sampling) {
      request["temperature"] = entry.sampling->temperature;
      request["top_p"] = entry.sampling->top_p;
      request["presence_penalty"] = entry.sampling->presence_penalty;
    }
    return entry;
  }
  return std::nullopt;
}

SlotChoice set_prompt_cache_key(json::Value& request, SlotTable& table, bool background) {
  return set_prompt_cache_key(request, table, background, SlotClock::now());
}

SlotChoice set_prompt_cache_key(json::Value& request, SlotTable& table, bool background, SlotClock::time_point now) {
  {
    std::lock_guard lock(table.mutex);
    if (table.slot_count < 2) return {};
  }
  const std::string* key = read::text(request, "prompt_cache_key");
  if (key == nullptr) return {};
  SlotChoice choice;
  if (is_compaction_request(request)) {
    // The summary shares little more than the instructions with the
    // conversation: in the conversation's slot it would replace the cached
    // conversation, which the next turn begins with again. It takes a slot
    // of its own as a background entry would, so it never takes the slot of
    // a conversation used at the desktop.
    choice = routing_cache_key(table, std::string(compaction_key_prefix) + *key, true, now);
  }
  if (!choice.assigned) choice = routing_cache_key(table, *key, background, now);
  if (!choice.assigned || !request.is_object()) return {false, choice.slot};
  request["id_slot"] = choice.slot;
  return choice;
}

SlotChoice routing_cache_key(SlotTable& table, std::string_view key, bool background) {
  return routing_cache_key(table, key, background, SlotClock::now());
}

SlotChoice routing_cache_key(SlotTable& table, std::string_view key, bool background, SlotClock::time_point now) {
  std::lock_guard lock(table.mutex);
  for (SlotAssignment& entry : table.entries) {
    if (entry.key != key) continue;
    entry.last_used = now;
    if (!background) entry.foreground = true;
    return {true, entry.slot};
  }
  for (std::uint32_t slot = 0; slot < table.slot_count; ++slot) {
    bool held = false;
    for (const SlotAssignment& entry : table.entries) held = held || entry.slot == slot;
    if (held) continue;
    table.entries.push_back({std::string(key), now, slot, !background});
    return {true, slot};
  }
  const SlotAssignment* victim = eviction_victim(table.entries, background);
  if (victim == nullptr) return {};
  const std::uint32_t slot = victim->slot;
  table.entries.erase(table.entries.begin() + (victim - table.entries.data()));
  table.entries.push_back({std::string(key), now, slot, !background});
  return {true, slot};
}

std::optional<std::vector<json::Value>> unstreamed_error_reply(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  const json::Value* error = read::member(*parsed, "error");
  if (error == nullptr) return std::nullopt;
  const bool overflow = read::text_or_empty(*error, "type") == "exceed_context_size_error" ||
                        read::text_or_empty(*error, "code") == "context_length_exceeded";
  if (!overflow) return std::nullopt;
  const std::string* message = read::text(*error, "message");

  const std::string id = "resp_overflow_" + std::to_string(nanoseconds_since_epoch());

  std::vector<json::Value> events;
  events.push_back(
      {{"type", "response.created"}, {"response", {{"id", id}, {"object", "response"}, {"status", "in_progress"}}}});
  events.push_back({{"type", "response.failed"},
                    {"response",
                     {{"id", id},
                      {"object", "response"},
                      {"status", "failed"},
                      {"error",
                       {{"code", "context_length_exceeded"},
                        {"message", message != nullptr ? std::string_view(*message) : kContextOverflowMessage}}}}}});
  return events;
}

}  // namespace zqv::shim
