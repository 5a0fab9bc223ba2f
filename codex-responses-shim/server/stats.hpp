#pragma once
// What the shim did since it started, rule by rule: counters that only grow,
// and the last "timings" object a streamed reply carried. GET "/shim/stats"
// and the runtime's diagnostics show them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "codex-responses-shim/dialect/passthrough.hpp"
#include "codex-responses-shim/request/normalize.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

using Counter = std::atomic<std::uint64_t>;

struct ShimStats {
  Counter requests{0};
  Counter passthrough_unparsed{0};
  // rule1
  Counter namespaces_flattened{0}, tools_flattened{0}, history_calls_renamed{0};
  // rule2
  Counter custom_tools_converted{0}, history_custom_converted{0}, custom_calls_converted{0}, argument_deltas_dropped{0};
  // rule3
  Counter unsupported_tools_dropped{0}, history_items_dropped{0};
  Counter call_ids_synthesized{0};                                  // rule4
  Counter output_images_moved{0};                                   // rule5
  Counter reasoning_items_repaired{0}, reasoning_items_dropped{0};  // rule6
  Counter calls_unflattened{0};                                     // rule7
  Counter reasoning_indexes_added{0}, stream_indexes_added{0};      // rule8
  Counter items_closed_early{0};                                    // rule9
  Counter routed{0}, unrouted{0};                                   // rule10
  Counter params_aliased{0}, params_restored{0};                    // rule11
  Counter slots_pinned{0};                                          // rule12
  Counter queued{0}, background{0};                                 // rule13
  Counter developer_messages_folded{0}, context_messages_moved{0};  // rule14
  Counter justifications_dropped{0};                                // rule15
  Counter network_hints{0};                                         // rule16
  Counter escalations_dropped{0};                                   // rule17
  Counter context_overflows{0};                                     // rule18
  Counter wrap_up_notes{0};                                         // rule19
  Counter repeat_notes{0};                                          // rule20
  // rejected
  Counter no_upstream{0}, no_key{0}, unauthorized{0};

  // Adds what normalization of one request counted.
  void add(const RequestRewrites& rewrites, bool unsupported_dropped);
  // Adds what a reply's repairs counted.
  void add(const RepairCounts& counts);

  void set_last_timings(json::Value timings);
  std::optional<json::Value> last_timings() const;

  // One object: "requests", "passthrough_unparsed", a group per rule and
  // "rejected", and "last_timings" (null until a reply carried timings).
  json::Value to_json() const;

 private:
  mutable std::mutex timings_mutex_;
  std::optional<json::Value> last_timings_;
};

inline void bump(Counter& counter, std::uint64_t by = 1) { counter.fetch_add(by, std::memory_order_relaxed); }

}  // namespace zqv::shim
