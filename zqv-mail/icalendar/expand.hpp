#pragma once
// The occurrences of one iCalendar object's events within a time window:
// times and zones, durations, repeat rules (RRULE, RDATE, EXDATE) and
// replaced occurrences, with the work one object can cause bounded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-mail/icalendar/ics.hpp"
#include "zqv-mail/icalendar/zones.hpp"

namespace zqv::mail::calendar {

struct ExpandedEvent {
  std::string uid;
  std::string title;
  std::optional<std::string> location;
  std::int64_t start = 0;  // seconds since the Unix epoch
  std::int64_t end = 0;
  bool all_day = false;
  bool operator==(const ExpandedEvent&) const = default;
};

struct Expanded {
  std::vector<ExpandedEvent> events;  // by start; equal starts in object order
  unsigned skipped = 0;
};

// What one object may cost: rule iterator steps over all its events, and a
// deadline after which a rule still running is given up (and counted).
struct ExpandBudget {
  std::uint64_t steps = 1'000'000;
  std::chrono::milliseconds time{2'000};
};

inline constexpr std::size_t kMaxStartsPerRule = 2'000;
inline constexpr std::size_t kMaxEventsPerObject = 2'000;

// The error text of the whole object, or its occurrences touching [from, to]
// (seconds since the Unix epoch). Floating times are read in `local`.
std::variant<std::string, Expanded> expand_events(std::string_view text, std::int64_t from, std::int64_t to,
                                                  const Zone& local = local_zone(), ExpandBudget budget = {});

// Whether expanding the object asks the rule engine anything: it is well
// formed and one of its events has a repeat rule.
bool uses_rule_engine(std::string_view text);

// The content line handed to the rule engine for a DTSTART, EXDATE or RDATE
// property, its TZID written as the zone's canonical name; none when the
// TZID names no known zone.
std::optional<std::string> recurrence_line(const IcsProperty& property);

}  // namespace zqv::mail::calendar
