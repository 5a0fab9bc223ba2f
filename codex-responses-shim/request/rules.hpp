#pragma once
// The twenty numbered rewrites the shim applies to a request and its reply.
// Each has its own switch; every switch starts on, and a request's copy is
// only ever turned off for routes that can't use a rewrite.

#include <bitset>
#include <cstdint>

#include "codex-responses-shim/dialect/repair.hpp"

namespace zqv::shim {

class Rules {
 public:
  static constexpr unsigned count = 20;

  static Rules all_on() {
    Rules rules;
    rules.on_.set();
    rules.on_.reset(0);  // there is no rule 0
    return rules;
  }

  // `rule` is 1 to 20; any other number is never on.
  bool on(unsigned rule) const { return rule >= 1 && rule <= count && on_.test(rule); }
  void turn_off(unsigned rule) {
    if (rule >= 1 && rule <= count) on_.reset(rule);
  }

  // The switches of the reply repairs that these rules govern.
  RepairSwitches repair_switches() const {
    RepairSwitches switches;
    switches.convert_custom_calls = on(2);
    switches.unflatten_calls = on(7);
    switches.fill_indexes = on(8);
    switches.close_reasoning_items = on(9);
    switches.restore_params = on(11);
    switches.drop_justifications = on(15);
    switches.drop_escalations = on(17);
    return switches;
  }

  bool operator==(const Rules&) const = default;

 private:
  std::bitset<count + 1> on_;
};

}  // namespace zqv::shim
