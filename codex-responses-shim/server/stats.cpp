/*
 * Adds up what requests and replies report and turns the totals into one JSON report. The two add
 * overloads take the counts of one request's rewrites or one reply's repairs and bump the matching
 * atomics without a lock, so tasks can add at the same time. to_json loads those counters and
 * files them under rule numbers. Only the last timings, a whole JSON value, need a mutex.
 */
#include "codex-responses-shim/server/stats.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace zqv::shim {
namespace {

using Entry = std::pair<std::string_view, const Counter*>;

// The entries hold pointers because an atomic can't be copied; its value is read only here, as the
// report is built.
json::Value group(std::initializer_list<Entry> entries) {
  json::Value object = json::Value::object();
  // Each counter is loaded by itself, so a report made during an add may show one counter of a
  // group already raised and the next not yet. Single values are whole, but two of them need not
  // agree.
  for (const auto& [name, counter] : entries) object[std::string(name)] = counter->load(std::memory_order_relaxed);
  return object;
}

}  // namespace

void ShimStats::add(const RequestRewrites& r, bool unsupported_dropped) {
  bump(namespaces_flattened, r.namespaces_flattened);
  bump(tools_flattened, r.tools_flattened);
  bump(history_calls_renamed, r.history_calls_renamed);
  bump(custom_tools_converted, r.custom_tools_converted);
  bump(history_custom_converted, r.history_custom_converted);
  bump(call_ids_synthesized, r.call_ids_synthesized);
  bump(reasoning_items_repaired, r.reasoning_items_repaired);
  bump(reasoning_items_dropped, r.reasoning_items_dropped);
  bump(developer_messages_folded, r.developer_messages_folded);
  bump(context_messages_moved, r.context_messages_moved);
  bump(history_items_dropped, r.history_items_dropped);
  bump(output_images_moved, r.output_images_moved);
  bump(params_aliased, r.params_aliased);
  // A yes or no, so one request adds 0 or 1 here, while the lines above add amounts.
  if (r.network_hint) bump(network_hints);
  // The list counts only when the caller says the tools were dropped: three unsupported tools add
  // 3 with the flag set and 0 without it.
  if (unsupported_dropped) bump(unsupported_tools_dropped, r.unsupported_tools.size());
}

// These come from replies, yet some share a group with request counts in the report:
// params_restored stands beside params_aliased in rule11, and custom_calls_converted is in rule2.
void ShimStats::add(const RepairCounts& c) {
  bump(calls_unflattened, c.calls_unflattened);
  bump(custom_calls_converted, c.custom_calls_converted);
  bump(argument_deltas_dropped, c.argument_deltas_dropped);
  bump(reasoning_indexes_added, c.reasoning_indexes_added);
  bump(stream_indexes_added, c.stream_indexes_added);
  bump(items_closed_early, c.items_closed_early);
  bump(params_restored, c.params_restored);
  bump(justifications_dropped, c.justifications_dropped);
  bump(escalations_dropped, c.escalations_dropped);
}

void ShimStats::set_last_timings(json::Value timings) {
  std::lock_guard lock(timings_mutex_);
  // Replaces the earlier object whole, without merging; with several replies at once the last call
  // wins.
  last_timings_ = std::move(timings);
}

std::optional<json::Value> ShimStats::last_timings() const {
  std::lock_guard lock(timings_mutex_);
  // Returns a copy made under the lock, so the caller can go on using it while another reply
  // replaces the stored one.
  return last_timings_;
}

json::Value ShimStats::to_json() const {
  json::Value stats = json::Value::object();
  stats["requests"] = requests.load(std::memory_order_relaxed);
  stats["passthrough_unparsed"] = passthrough_unparsed.load(std::memory_order_relaxed);
  // A counter shows up in the report only if it is listed in one of these groups. The key is typed
  // by hand beside the pointer, so a renamed member needs both changed.
  stats["rule1"] = group({{"namespaces_flattened", &namespaces_flattened},
                          {"tools_flattened", &tools_flattened},
                          {"history_calls_renamed", &history_calls_renamed}});
  stats["rule2"] = group({{"custom_tools_converted", &custom_tools_converted},
                          {"history_custom_converted", &history_custom_converted},
                          {"custom_calls_converted", &custom_calls_converted},
                          {"argument_deltas_dropped", &argument_deltas_dropped}});
  stats["rule3"] = group(
      {{"unsupported_tools_dropped", &unsupported_tools_dropped}, {"history_items_dropped", &history_items_dropped}});
  stats["rule4"] = group({{"call_ids_synthesized", &call_ids_synthesized}});
  stats["rule5"] = group({{"output_images_moved", &output_images_moved}});
  stats["rule6"] = group(
      {{"reasoning_items_repaired", &reasoning_items_repaired}, {"reasoning_items_dropped", &reasoning_items_dropped}});
  stats["rule7"] = group({{"calls_unflattened", &calls_unflattened}});
  stats["rule8"] =
      group({{"reasoning_indexes_added", &reasoning_indexes_added}, {"stream_indexes_added", &stream_indexes_added}});
  stats["rule9"] = group({{"items_closed_early", &items_closed_early}});
  stats["rule10"] = group({{"routed", &routed}, {"unrouted", &unrouted}});
  stats["rule11"] = group({{"params_aliased", &params_aliased}, {"params_restored", &params_restored}});
  stats["rule12"] = group({{"slots_pinned", &slots_pinned}});
  stats["rule13"] = group({{"queued", &queued}, {"background", &background}});
  // Must run before the line that sets developer_messages_demoted: assigning the group replaces
  // the whole rule14 value and would drop that key.
  stats["rule14"] = group(
      {{"developer_messages_folded", &developer_messages_folded}, {"context_messages_moved", &context_messages_moved}});
  // Every system and developer message is folded into the instructions now,
  // wherever it stands, so none becomes a user note; the count of those
  // stays in the report, at 0, for readers that look for it.
  stats["rule14"]["developer_messages_demoted"] = 0;
  stats["rule15"] = group({{"justifications_dropped", &justifications_dropped}});
  stats["rule16"] = group({{"network_hints", &network_hints}});
  stats["rule17"] = group({{"escalations_dropped", &escalations_dropped}});
  stats["rule18"] = group({{"context_overflows", &context_overflows}});
  stats["rule19"] = group({{"wrap_up_notes", &wrap_up_notes}});
  stats["rule20"] = group({{"repeat_notes", &repeat_notes}});
  stats["rejected"] = group({{"no_upstream", &no_upstream}, {"no_key", &no_key}, {"unauthorized", &unauthorized}});
  auto timings = last_timings();
  // The move empties only the local copy; the stored timings stay for the next report.
  stats["last_timings"] = timings ? std::move(*timings) : json::Value(nullptr);
  return stats;
}

}  // namespace zqv::shim
