#pragma once
// Short English texts of times for the agent to relay: "3:30 PM today",
// "in 2 hours 5 minutes", "every weekday at 8:00 AM". Always the local zone
// and a 12-hour clock, whatever the interface language.

#include <cstdint>
#include <string>

#include "zqv-schedule/records.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {

std::string when_text(const LocalZone& zone, std::int64_t at, std::int64_t now);
std::string in_text(std::int64_t duration_ms);
std::string repeat_text(const LocalZone& zone, const Schedule& schedule);

}  // namespace zqv::schedule
