/*
 * Turns one expanded occurrence of a calendar entry into the event shown to the person, with times
 * in milliseconds. Timed occurrences are only scaled from seconds, while all-day ones are cut to
 * whole days and placed on local midnights of the zone. An all-day event whose start or end finds
 * no local time gives no event at all.
 */
#include "zqv-mail/calendar_service/detail/events.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zqv-core/text/clean.hpp"

namespace zqv::mail::calendar {
namespace {

std::int64_t floor_to_day(std::int64_t seconds) {
  std::int64_t days = seconds / 86'400;
  // Division rounds toward zero, so times before 1970 need one day less: -1 gives day 0, then -1,
  // and so -86,400.
  if (seconds % 86'400 != 0 && seconds < 0) --days;
  return days * 86'400;
}

}  // namespace

std::optional<std::int64_t> local_midnight_ms(std::int64_t utc_midnight, const Zone& zone) {
  auto at = zone.resolve(utc_midnight);
  if (at.empty()) at = zone.resolve(utc_midnight + 3'600);
  if (at.empty()) return std::nullopt;
  return at.front() * 1000;
}

std::optional<CalendarEvent> event_from_expanded(std::string_view calendar_id, std::string_view href,
                                                 const ExpandedEvent& occurrence, const Zone& zone) {
  CalendarEvent e;
  if (occurrence.all_day) {
    const std::int64_t start_day = floor_to_day(occurrence.start);
    // An all-day event lasts at least one day, even when its end equals its start or lies before
    // it.
    const std::int64_t end_day = std::max(floor_to_day(occurrence.end), start_day + 86'400);
    auto start = local_midnight_ms(start_day, zone);
    // The end is resolved on its own instead of adding 24 hours to the start, since a day with a
    // clock change lasts 23 or 25 hours in many zones.
    auto end = local_midnight_ms(end_day, zone);
    if (!start || !end) return std::nullopt;
    e.start_ms = *start;
    e.end_ms = *end;
  } else {
    e.start_ms = occurrence.start * 1000;
    e.end_ms = occurrence.end * 1000;
  }
  e.calendar_id = std::string(calendar_id);
  e.title = text::one_line_clipped(occurrence.title, 300);
  if (occurrence.location) {
    auto clipped = text::one_line_clipped(*occurrence.location, 200);
    if (!clipped.empty()) e.location = std::move(clipped);
  }
  e.all_day = occurrence.all_day;
  // The start is part of the id because the occurrences of a repeating event share calendar,
  // address and uid.
  e.id = fmt::format("{}|{}|{}|{}", calendar_id, text::one_line_clipped(href, 300),
                     text::one_line_clipped(occurrence.uid, 200), e.start_ms);
  return e;
}

}  // namespace zqv::mail::calendar
