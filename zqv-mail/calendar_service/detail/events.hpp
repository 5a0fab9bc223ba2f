#pragma once
// One expanded occurrence as the Mail page's event, with all-day events
// placed on the local midnights of their dates.

#include <cstdint>
#include <optional>
#include <string_view>

#include "zqv-mail/calendar_service/records.hpp"
#include "zqv-mail/icalendar/expand.hpp"

namespace zqv::mail::calendar {

// Milliseconds of 00:00 of a date (seconds of its UTC midnight) in `zone`:
// the earlier of two, 01:00 when midnight is skipped, none when that is too.
std::optional<std::int64_t> local_midnight_ms(std::int64_t utc_midnight, const Zone& zone);

std::optional<CalendarEvent> event_from_expanded(std::string_view calendar_id, std::string_view href,
                                                 const ExpandedEvent& occurrence, const Zone& zone = local_zone());

}  // namespace zqv::mail::calendar
