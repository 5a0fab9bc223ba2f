#pragma once
// The Mail page's "calendars" and "events": every calendar account asked at
// once, each within its own limit, and the answers merged so that one broken
// server never fails the call.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zqv-mail/calendar_service/service.hpp"

namespace zqv::mail {

inline constexpr std::int64_t kMaxEventsRangeMs = 8'640'000'000;  // 100 days
inline constexpr std::int64_t kLastEventsMs = 7'258'118'400'000;  // 2200-01-01T00:00Z
inline constexpr std::size_t kMaxPageEvents = 5'000;

// Whether "events" may read that window.
bool events_range_ok(std::int64_t from_ms, std::int64_t to_ms);

// The calendar's page name: its non-blank display name or the last segment
// of its href, on one line, at most 100 characters.
std::string calendar_name(const caldav::CalendarEntry& entry);

CalendarsReply merge_calendars(const std::vector<Record>& accounts,
                               std::vector<std::variant<CalendarConnection, std::string>> outcomes);
EventsReply merge_events(const std::vector<Record>& accounts, std::vector<EventsOutcome> outcomes);

// `accounts` are the calendar accounts in file order.
async::Task<CalendarsReply> list_all_calendars(CalendarService& service, std::vector<Record> accounts);
async::Task<EventsReply> read_all_events(CalendarService& service, std::vector<Record> accounts, std::int64_t from_ms,
                                         std::int64_t to_ms);

}  // namespace zqv::mail
