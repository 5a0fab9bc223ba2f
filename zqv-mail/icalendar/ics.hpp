#pragma once
// iCalendar objects as a tree of components, properties and parameters, with
// the raw values kept as written (escapes not undone), and the reading of
// their times, durations and texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-mail/icalendar/zones.hpp"

namespace zqv::mail::calendar {

struct IcsParameter {
  std::string name;
  std::optional<std::string> value;  // as written, quotes kept
};

struct IcsProperty {
  std::string name;
  std::vector<IcsParameter> parameters;
  std::string value;  // raw

  // The first parameter of that name (ASCII case ignored) with a non-empty value.
  std::optional<std::string_view> parameter(std::string_view name) const;
};

struct IcsComponent {
  std::string name;
  std::vector<IcsProperty> properties;
  std::vector<IcsComponent> components;

  // The first property of that name (ASCII case ignored), or null.
  const IcsProperty* property(std::string_view name) const;
  std::vector<const IcsProperty*> all(std::string_view name) const;
};

// The most blocks open at one time (BEGIN without its END yet): a calendar
// needs three, and the tree's depth mustn't be left to the text, whose
// components are freed one level inside the other.
inline constexpr std::size_t kMaxOpenBlocks = 6;

// Unfolds the text and reads it into its one top component (a VCALENDAR).
// Errors name the line; past `kMaxOpenBlocks` it is "the calendar is nested
// too deeply".
Result<IcsComponent> parse_ics(std::string_view text);

// The value with iCalendar escapes undone: "\n" and "\N" become a line feed,
// a backslash before any other character becomes that character.
std::string unescape_text(std::string_view raw);
// The property's text, or none when the component has no such property.
std::optional<std::string> property_text(const IcsComponent& component, std::string_view name);

struct IcsTime {
  std::int64_t instant = 0;  // seconds since the Unix epoch, UTC
  bool all_day = false;
};
enum class TimeFailure { unknown_zone, unreadable };

// One time value: a date (00:00 UTC, all day), a UTC time, or a wall-clock
// time in the TZID's zone or, without one, in `local`. A repeated hour takes
// the earlier instant; a skipped one moves an hour on.
std::variant<IcsTime, TimeFailure> read_ics_time(std::string_view value, std::optional<std::string_view> value_param,
                                                 std::optional<std::string_view> tzid_param, const Zone& local);
std::variant<IcsTime, TimeFailure> ics_time_of(const IcsProperty& property, const Zone& local);

// A DURATION value in seconds; none when it can't be read or is over 3,650 days.
std::optional<std::int64_t> read_ics_duration(std::string_view value);

}  // namespace zqv::mail::calendar
