#pragma once
// The upstreams the shim talks to and the records it hands the rest of the
// program about each reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/dialect/dialect.hpp"
#include "codex-responses-shim/dialect/routing.hpp"

namespace zqv::shim {

// One model an upstream serves: the name the agent asks for ("zqv-precise",
// "zqv-m-<id>"), the name sent upstream and its sampling overrides.
using RouteModel = ServedModel;

// One upstream: the local model server, or a model the user added.
struct ShimRoute {
  std::string base_url;                         // without trailing "/"; empty: no upstream
  std::vector<RouteModel> models;               // the names this upstream serves
  std::optional<std::string> key;               // sent upstream; a secret, never logged
  std::optional<std::uint32_t> queue_slots;     // requests wait for one of max(n, 1) slots
  std::optional<std::uint32_t> context_tokens;  // the model's context, for the wrap-up note
  std::uint32_t slots = 0;                      // server slots to pin conversations to
  bool remote_host = false;                     // beyond this computer and its local network
  bool requires_key = false;                    // a known service: refuse the request without its key
  Dialect dialect = Dialect::responses;
  // A server of the user's own, whose API isn't known in advance: asked in
  // the Responses API until it answers one way or the other; one that has
  // no "/v1/responses" (404 or 405) is asked in chat completions instead.
  bool chat_fallback = false;
};

// Every trailing "/" removed.
std::string trim_base_url(std::string_view url);

// The turn's place in the local server's queue.
enum class TurnClass { interactive, background };
std::string_view turn_class_name(TurnClass turn);  // "Interactive", "Background"

// How far the local server has read the prompt of a request: of the tokens it
// had to read (those not in its cache), how many it has.
struct PromptReading {
  std::string conversation;  // the request's prompt cache key
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const PromptReading&) const = default;
};
// The prompts being read now, oldest request first.
using ShimReading = std::vector<PromptReading>;

// The token counts of one reply, for the usage counters.
struct UsageEvent {
  std::string model;        // the "model" the agent asked for
  bool external = false;    // served by a route other than the local server
  bool background = false;  // a turn not started from the desktop
  std::uint64_t input = 0;
  std::uint64_t cached = 0;
  std::uint64_t output = 0;
  std::uint64_t thinking = 0;
  bool chat_app = false;  // a turn of a conversation with a chat app (not a schedule's)
  bool operator==(const UsageEvent&) const = default;
};

}  // namespace zqv::shim
