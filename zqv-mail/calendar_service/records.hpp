#pragma once
// The calendar records the Mail page receives.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "zqv-core/json/record.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::mail {

// One calendar of one account: "id" is the account id, ":" and the
// calendar's href; "account" is the account's address.
struct Calendar {
  std::string id;
  std::string name;
  std::string account;
  bool operator==(const Calendar&) const = default;
};
inline json::Fields<Calendar> describe(json::Tag<Calendar>) {
  return json::Fields<Calendar>("Calendar")
      .req("account", &Calendar::account)
      .req("id", &Calendar::id)
      .req("name", &Calendar::name);
}

struct CalendarEvent {
  std::string id;
  std::string calendar_id;
  std::string title;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool all_day = false;
  std::optional<std::string> location;
  bool operator==(const CalendarEvent&) const = default;
};
inline json::Fields<CalendarEvent> describe(json::Tag<CalendarEvent>) {
  return json::Fields<CalendarEvent>("CalendarEvent")
      .req("allDay", &CalendarEvent::all_day)
      .req("calendarId", &CalendarEvent::calendar_id)
      .req("endMs", &CalendarEvent::end_ms)
      .req("id", &CalendarEvent::id)
      .opt("location", &CalendarEvent::location)
      .req("startMs", &CalendarEvent::start_ms)
      .req("title", &CalendarEvent::title);
}

// What could not be read is one "calendarRead" problem each (detail/problems.hpp).
struct CalendarsReply {
  std::vector<Calendar> calendars;
  bool failed = false;
  std::vector<Problem> problems;
};
inline json::Fields<CalendarsReply> describe(json::Tag<CalendarsReply>) {
  return json::Fields<CalendarsReply>("CalendarsReply")
      .req("calendars", &CalendarsReply::calendars)
      .req("failed", &CalendarsReply::failed)
      .req("problems", &CalendarsReply::problems);
}

struct EventsReply {
  std::vector<CalendarEvent> events;
  bool incomplete = false;
  std::vector<Problem> problems;
};
inline json::Fields<EventsReply> describe(json::Tag<EventsReply>) {
  return json::Fields<EventsReply>("EventsReply")
      .req("events", &EventsReply::events)
      .req("incomplete", &EventsReply::incomplete)
      .req("problems", &EventsReply::problems);
}

inline void PrintTo(const Calendar& c, std::ostream* os) { *os << c.id << " " << c.name << " " << c.account; }

// Appends a problem unless an equal one is there already.
void add_problem_once(std::vector<Problem>& problems, Problem problem);

}  // namespace zqv::mail
