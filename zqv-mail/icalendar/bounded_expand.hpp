#pragma once
// expand_events with its time budget held whatever the rule engine does.
// One call of libical's rule iterator can run for hours (a SECONDLY rule
// filtered down to Mondays that fall on the 29th of February steps through
// every second between two of them), and the budget can only be looked at
// between its calls. So an object with a repeat rule is expanded in a forked
// child that is killed at the budget's deadline; one without is expanded
// here, since it never reaches the engine.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "zqv-mail/icalendar/expand.hpp"

namespace zqv::mail::calendar {

// The expansion did not finish: `reason` says why, for the person.
struct ExpandStopped {
  std::string reason;
};

using BoundedExpansion = std::variant<std::string, Expanded, ExpandStopped>;

inline constexpr std::string_view kRulesTookTooLong =
    "an event repeats by a rule that could not be worked out in time, so its times are left out";
inline constexpr std::string_view kRulesStopped =
    "working out an event's repeat rule failed, so its times are left out";

// The child's own start and answer on top of the budget's time.
inline constexpr std::chrono::milliseconds kChildGrace{1'000};

// Call it from a worker thread: it blocks until the answer or the deadline.
// `rules_until` ends the rule work of a whole reading: an object with a
// repeat rule gets what is left of it (at most its budget, child included,
// and at most `share`), and is stopped at once with kRulesTookTooLong once
// it has passed. A share shorter than the budget stops only the child: the
// rules keep their own time, so a rule that finishes within the share gives
// the same answer as with the whole budget.
BoundedExpansion expand_events_bounded(
    std::string_view text, std::int64_t from, std::int64_t to, const Zone& local = local_zone(),
    ExpandBudget budget = {},
    std::chrono::steady_clock::time_point rules_until = std::chrono::steady_clock::time_point::max(),
    std::chrono::milliseconds share = std::chrono::milliseconds::max());

}  // namespace zqv::mail::calendar
