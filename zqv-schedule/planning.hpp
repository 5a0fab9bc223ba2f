#pragma once
// The instants of a task's schedule in the local zone: its occurrences in a
// window, its next time, and the task that comes next.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zqv-schedule/records.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {

// The open end of a search for `once` and `hourly` schedules.
inline constexpr std::int64_t kOpenEndMs = 2305843009213693951;
// How far `next_occurrence` looks for a day-based schedule.
inline constexpr std::int64_t kDayBasedSearchMs = 777600000;

// Whether a day-based repeat falls on a day (days since 1970-01-01);
// `start_day` is the schedule's start date. Never for once and hourly.
bool repeat_matches_date(const Repeat& repeat, std::int64_t day, std::int64_t start_day);

// At most `limit` instants of the schedule in [from, to), ascending.
std::vector<std::int64_t> schedule_occurrences(const LocalZone& zone, const Schedule& schedule, std::int64_t from,
                                               std::int64_t to, std::size_t limit);

// The first instant at or after `after`. A day-based schedule whose start
// lies beyond the search window is searched from the day before its start,
// so a far first time is still found.
std::optional<std::int64_t> next_occurrence(const LocalZone& zone, const Schedule& schedule, std::int64_t after);

// The id and time of the task that comes next among those not paused
// (ties go to the earlier task in the list).
std::optional<std::pair<std::string, std::int64_t>> next_due_task(const LocalZone& zone, std::span<const Task> tasks,
                                                                  std::int64_t after);

}  // namespace zqv::schedule
