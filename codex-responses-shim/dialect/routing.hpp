#pragma once
// Request steps that run before translation: the background-turn test, alias
// routing, slot affinity for the local server, and the context-overflow reply
// for a whole (unstreamed) upstream answer.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// What the agent is told when the conversation outgrew the model's context.
inline constexpr std::string_view kContextOverflowMessage = "The conversation no longer fits in the model's context.";

// Sampling overrides of a model alias.
struct Sampling {
  double temperature = 0;
  double top_p = 0;
  double presence_penalty = 0;
};

// One entry of a route's served-model list.
struct ServedModel {
  std::optional<Sampling> sampling;
  std::string name;            // what the agent sends in "model"
  std::string upstream_model;  // what goes upstream
};

using SlotClock = std::chrono::steady_clock;

struct SlotAssignment {
  std::string key;  // the request's "prompt_cache_key"
  SlotClock::time_point last_used;
  std::uint32_t slot = 0;
  bool foreground = false;  // set once a desktop turn used it; never cleared
};

// The local server's slot assignments, shared by all requests.
struct SlotTable {
  std::uint32_t slot_count = 0;
  std::vector<SlotAssignment> entries;  // in order of creation
  std::mutex mutex;                     // held for a whole lookup and update
};

struct SlotChoice {
  bool assigned = false;
  std::uint32_t slot = 0;
};

// True when the turn metadata names a surface other than the desktop
// (scheduler, chat gateways); anything missing or malformed is foreground.
bool is_background_turn(const json::Value& request);
// A turn of a conversation with a chat app: its surface names the channel.
bool is_chat_app_turn(const json::Value& request);

// True when the turn metadata says the agent asks for a summary of the
// conversation so far (its "request_kind" is "compaction").
bool is_compaction_request(const json::Value& request);

// Replaces "model" by the first entry's upstream model whose name matches it
// exactly and applies that entry's sampling overrides. Returns the entry, or
// none (request unchanged).
std::optional<ServedModel> apply_routing(json::Value& request, std::span<const ServedModel> served);

// Pins the request's "prompt_cache_key" to a server slot and sets "id_slot".
// Nothing happens with fewer than 2 slots or without a text key. A
// compaction request takes a slot apart from its conversation's when one is
// free or held by a background entry only.
SlotChoice set_prompt_cache_key(json::Value& request, SlotTable& table, bool background);
SlotChoice set_prompt_cache_key(json::Value& request, SlotTable& table, bool background, SlotClock::time_point now);

// The slot choice under the table's mutex: the key's own slot, else the lowest
// free slot, else an evicted one. Background turns never evict an entry a
// desktop turn has used; desktop turns prefer background-only entries.
SlotChoice routing_cache_key(SlotTable& table, std::string_view key, bool background);
SlotChoice routing_cache_key(SlotTable& table, std::string_view key, bool background, SlotClock::time_point now);

// For an upstream 400 body that reports a context overflow: the two events
// ("response.created", "response.failed" with "context_length_exceeded")
// that replace the answer. None for any other body.
std::optional<std::vector<json::Value>> unstreamed_error_reply(std::string_view body);

}  // namespace zqv::shim
