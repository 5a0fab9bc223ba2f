#pragma once
// The fixed order in which a parsed Responses request becomes the body sent
// upstream: reasoning filter, normalization, network facts, routing, slot
// pinning, the wrap-up and repeat notes, and the dialect's own body. It
// returns everything the reply side and the statistics need, plus the log
// lines to print; it does no I/O itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/dialect/context.hpp"
#include "codex-responses-shim/dialect/dialect.hpp"
#include "codex-responses-shim/dialect/escalation.hpp"
#include "codex-responses-shim/dialect/routing.hpp"
#include "codex-responses-shim/request/normalize.hpp"
#include "codex-responses-shim/request/rules.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// "Responses", "AnthropicMessages" or "ChatCompletions", as the logs name them.
std::string_view dialect_name(Dialect dialect);

// What the sequence needs of the chosen upstream.
struct RewriteTarget {
  std::span<const ServedModel> models;
  std::optional<std::uint32_t> context_tokens;
  bool remote_host = false;
  Dialect dialect = Dialect::responses;
  SlotTable* pin_table = nullptr;  // the local upstream's; null for every other route
};

// What request handling knows of the request before rewriting.
struct RewriteRequest {
  std::string prompt_cache_key;                       // as received
  bool background = false;                            // a turn not started from the desktop
  std::optional<std::string> reasoning_prefix_model;  // remote Responses routes only
  bool chat_app = false;                              // a turn of a conversation with a chat app
};

// Tokens a request of `size` bytes holds, for the conversation `key`.
using TokenEstimate = std::function<std::uint64_t(std::string_view key, std::uint64_t size)>;

struct RewriteResult {
  std::string body;  // what goes upstream
  RequestRewrites rewrites;
  EscalationContext network;
  std::uint64_t request_size = 0;          // bytes less inline data; 0 without the wrap-up rule
  std::optional<std::string> reply_model;  // translated dialects: the model of the new body
  std::uint64_t conversation_hash = 0;
  bool thinking_replayed = false;
  bool stream = false;  // the request's "stream" is true

  std::optional<std::string> route_label;  // the route model's alias, when routing matched
  std::optional<std::uint32_t> pinned_slot;
  std::optional<WrapUp> wrap_up;             // a wrap-up note was placed
  std::optional<std::uint64_t> repeat_runs;  // a repeat note was placed (identical runs)
  std::uint64_t token_estimate = 0;
  std::uint64_t reasoning_items_left_out = 0;

  // The trail line, then the dialect's line when there is one; each without
  // the request's "[shim #N] " prefix.
  std::vector<std::string> lines;
};

RewriteResult rewrite_request(json::Value& request, const RewriteTarget& target, const Rules& rules,
                              const RewriteRequest& known, const TokenEstimate& estimate);

// The trail line of a finished rewrite (without the "[shim #N] " prefix).
std::string trail_line(const RewriteResult& result, const Rules& rules);

}  // namespace zqv::shim
