#pragma once
// The rewrites the shim applies to a request and its reply. Each has its own
// switch; every switch starts on, and a request's copy is only ever turned off
// for routes that can't use a rewrite.

#include <bitset>
#include <cstdint>

#include "codex-responses-shim/dialect/repair.hpp"

namespace zqv::shim {

// Each rewrite keeps its number: the debug trail ("rule7 calls_unflattened=")
// and the statistics groups ("rule7") are named after it.
enum class Rule : unsigned {
  // Tools in namespaces become plain function tools; namespaced calls in the
  // history get the matching flat names.
  flatten_namespaces = 1,
  // Freeform tools become function tools and their calls in the history become
  // function calls; replies turn such calls back.
  freeform_as_function = 2,
  // Tools that no rewrite can keep are dropped (with the switch off they stay
  // and are reported as still unsupported); hosted tools' history items go too.
  drop_unsupported_tools = 3,
  // Calls without an id get one made up.
  synthesize_call_ids = 4,
  // Images returned by tools move into a following user message.
  move_output_images = 5,
  // Reasoning items without content get it from their summary, or are dropped.
  repair_reasoning_items = 6,
  // Flattened calls in replies get their namespace back.
  unflatten_calls = 7,
  // Reply events missing an index get one.
  fill_indexes = 8,
  // Reply items are closed early.
  close_items_early = 9,
  // "model" becomes the route model's upstream name, with its sampling overrides.
  route_model = 10,
  // Parameter names outside ASCII get ASCII aliases, restored in replies.
  alias_params = 11,
  // The prompt cache key is pinned to a slot of the local server.
  pin_cache_slot = 12,
  // Requests wait in the local upstream's queue for a model slot.
  queue_for_slot = 13,
  // System and developer messages are folded into the instructions, and the
  // agent's context messages go to the front of the input.
  fold_developer_messages = 14,
  // Justifications are dropped from replies.
  drop_justifications = 15,
  // The network note is added to the instructions.
  network_note = 16,
  // Needless escalation requests are dropped from exec_command calls in
  // replies; the request side only gathers the network facts.
  drop_needless_escalations = 17,
  // Replies that report a context overflow are handled as such.
  context_overflow = 18,
  // A note asks the model to wrap up when the context is half full or was compacted.
  wrap_up_note = 19,
  // A note tells the model that it keeps repeating the same tool call.
  repeat_note = 20,
};

class Rules {
 public:
  static constexpr unsigned count = 20;

  static Rules all_on() {
    Rules rules;
    rules.on_.set();
    return rules;
  }

  bool on(Rule rule) const { return on_.test(index(rule)); }
  void turn_off(Rule rule) { on_.reset(index(rule)); }

  // The switches of the reply repairs that these rules govern.
  RepairSwitches repair_switches() const {
    RepairSwitches switches;
    switches.convert_custom_calls = on(Rule::freeform_as_function);
    switches.unflatten_calls = on(Rule::unflatten_calls);
    switches.fill_indexes = on(Rule::fill_indexes);
    switches.close_reasoning_items = on(Rule::close_items_early);
    switches.restore_params = on(Rule::alias_params);
    switches.drop_justifications = on(Rule::drop_justifications);
    switches.drop_escalations = on(Rule::drop_needless_escalations);
    return switches;
  }

  bool operator==(const Rules&) const = default;

 private:
  static unsigned index(Rule rule) { return static_cast<unsigned>(rule) - 1; }

  std::bitset<count> on_;
};

}  // namespace zqv::shim
