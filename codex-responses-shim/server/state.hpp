#pragma once
// The shim's shared state: its upstreams (the local model server and the
// models the user added), the queue of the local server, the key the agent
// must present, the counters and logs, and the feeds it publishes. One exists
// per start; request tasks and the runtime share it through a shared_ptr.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/dialect/context.hpp"
#include "codex-responses-shim/dialect/repair.hpp"
#include "codex-responses-shim/dialect/routing.hpp"
#include "codex-responses-shim/request/rules.hpp"
#include "codex-responses-shim/server/feeds.hpp"
#include "codex-responses-shim/server/request_log.hpp"
#include "codex-responses-shim/server/route.hpp"
#include "codex-responses-shim/server/slots.hpp"
#include "codex-responses-shim/server/stats.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/http/headers.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

struct ShimConfig {
  ShimRoute local_upstream;  // empty until a local server is ready
  // Debug logging: per-request log files here, and the rewrite trail and
  // usage lines on standard error. None: both stay off.
  std::optional<std::filesystem::path> log_dir;
  std::optional<std::string> shim_key;  // the key the agent must present
  Rules rules = Rules::all_on();
  std::shared_ptr<WaitClock> clock;  // none: the steady clock
};

// The upstream chosen for one request: a copy of its route, plus the local
// server's pin table and queue when the local upstream was chosen.
struct ResolvedUpstream {
  ShimRoute route;
  std::shared_ptr<SlotTable> pin_table;  // set exactly for the local upstream
  std::shared_ptr<SlotGate> gate;        // the local upstream's queue, when it has one
  bool local() const { return pin_table != nullptr; }
};

inline constexpr std::size_t usage_feed_capacity = 1024;

class ShimState {
 public:
  // Creates the log folder and the HTTP client; fails when either can't be made.
  static Result<std::shared_ptr<ShimState>> create(ShimConfig config);

  // The route that serves `model` (first alias match, byte for byte), else
  // the local upstream, even when that one is empty.
  ResolvedUpstream resolve_route(std::optional<std::string_view> model) const;
  // Where the passthrough goes. A request that names a model goes where
  // `resolve_route` sends it: a local model's request waits for the local
  // upstream (and is refused while it is empty), never for another model's
  // server. One that names none goes to the local upstream when set, else
  // the first Responses route, else the empty local upstream.
  struct PassthroughTarget {
    ShimRoute route;
    bool local = true;
  };
  PassthroughTarget passthrough_upstream(std::optional<std::string_view> model = std::nullopt) const;

  // What a route with `chat_fallback` was found to speak, kept by its base
  // address for the life of the shim (the route list is replaced on every
  // change of the models); routes of that address are resolved with it.
  void learn_dialect(const ShimRoute& route, Dialect dialect);

  // An empty route clears the local upstream.
  void set_local_upstream(ShimRoute route);
  void set_routes(std::vector<ShimRoute> routes);
  std::vector<ShimRoute> routes() const;

  // Responses requests being handled, replies still streaming included.
  std::uint64_t in_flight() const { return in_flight_.load(); }
  LatestReceiver<ShimActivity> subscribe_activity() const { return activity_.subscribe(); }
  LatestReceiver<ShimReading> subscribe_reading() const { return reading_.subscribe(); }
  BroadcastReceiver<UsageEvent> subscribe_usage() { return usage_feed_.subscribe(); }
  json::Value stats_json() const { return stats_.to_json(); }

  // While the local server reads the prompt of request `request`: its
  // progress, published until end_reading.
  void report_reading(std::uint64_t request, PromptReading reading);
  void end_reading(std::uint64_t request);

  // Writes the request's usage line and sends the completed event.
  void report_usage(std::uint64_t request, UsageEvent usage, const TokenCounts& counts);

  // Token estimates learned from earlier replies (under their own lock).
  std::uint64_t estimate_tokens(std::string_view key, std::uint64_t size) const;
  void record_token_ratio(std::string_view key, std::uint64_t size, std::uint64_t tokens);

  std::uint64_t next_request_number() { return request_counter_.fetch_add(1) + 1; }
  std::atomic<std::uint64_t>& in_flight_count() { return in_flight_; }

  const std::optional<std::string>& shim_key() const { return shim_key_; }
  const Rules& rules() const { return rules_; }
  const RequestLog& log() const { return log_; }
  ShimStats& stats() { return stats_; }
  http::Client& client() { return client_; }
  // Ends every upstream exchange now (each fails as cancelled) and fails
  // every later one: the shim is stopping.
  void cancel_upstreams() { client_.shutdown(); }
  // Ends the waits of the usage, activity and reading subscribers (they see the end).
  void close_feeds() {
    usage_feed_.close();
    activity_.close();
    reading_.close();
  }
  const std::shared_ptr<WaitClock>& clock() const { return clock_; }

  ShimState(ShimConfig config, http::Client client);

 private:
  RequestLog log_;
  std::optional<std::string> shim_key_;
  Rules rules_;
  std::shared_ptr<WaitClock> clock_;
  LatestValue<ShimActivity> activity_{ShimActivity{}};
  std::mutex readings_mutex_;
  std::map<std::uint64_t, PromptReading> readings_;  // by request number
  LatestValue<ShimReading> reading_{ShimReading{}};
  http::Client client_;
  std::atomic<std::uint64_t> in_flight_{0};
  Broadcast<UsageEvent> usage_feed_{usage_feed_capacity};
  ShimStats stats_;
  std::atomic<std::uint64_t> request_counter_{0};

  // Publishes the readings; under their lock.
  void publish_readings();

  // A route with what was learned of its address applied; under the lock.
  ShimRoute with_learned_dialect(ShimRoute route) const;

  mutable std::shared_mutex upstreams_mutex_;
  ShimRoute local_upstream_;
  std::vector<ShimRoute> routes_;
  std::map<std::string, Dialect> learned_dialects_;  // by base address
  std::shared_ptr<SlotTable> pin_table_;
  std::shared_ptr<SlotGate> gate_;

  mutable std::mutex ratios_mutex_;
  TokenRatios ratios_;
};

// A server of the user's own asked in chat completions: an OpenAI-compatible
// server has them beside its Responses API, under "/v1".
ShimRoute chat_completions_route(ShimRoute own_server);

// The key check of every model request: the first "authorization" must be
// exactly "Bearer " + the shim key, visible ASCII only, compared in constant
// time. Without a configured key everything passes.
bool shim_key_matches(const std::optional<std::string>& shim_key, const http::Headers& headers);

}  // namespace zqv::shim
