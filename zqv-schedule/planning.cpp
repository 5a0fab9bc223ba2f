/*
 * Turns a schedule's local start and repeat rule into instants inside a half-open window. Once and
 * hourly schedules convert the start a single time and work in milliseconds from there, while
 * day-based ones walk calendar days and convert each day's local time. The two next-time functions
 * are searches with a limit of one built on the same window function, so every rule about gaps,
 * bounds and starts lives in one place.
 */
#include "zqv-schedule/planning.hpp"

#include <algorithm>

namespace zqv::schedule {
namespace {

bool is_day_based(const Repeat& r) {
  return std::holds_alternative<Daily>(r) || std::holds_alternative<Weekdays>(r) || std::holds_alternative<Weekly>(r);
}

}  // namespace

bool repeat_matches_date(const Repeat& repeat, std::int64_t day, std::int64_t start_day) {
  const unsigned wd = weekday_of_day(day);
  if (std::holds_alternative<Daily>(repeat)) return true;
  if (std::holds_alternative<Weekdays>(repeat)) return wd < 5;
  if (const auto* weekly = std::get_if<Weekly>(&repeat)) {
    // With no days listed, a schedule that starts on a Tuesday repeats on Tuesdays.
    if (weekly->days.empty()) return wd == weekday_of_day(start_day);
    return std::any_of(weekly->days.begin(), weekly->days.end(), [&](Day d) { return unsigned(d) == wd; });
  }
  return false;
}

std::vector<std::int64_t> schedule_occurrences(const LocalZone& zone, const Schedule& schedule, std::int64_t from,
                                               std::int64_t to, std::size_t limit) {
  std::vector<std::int64_t> out;
  const std::optional<LocalDateTime> start = parse_local_datetime(schedule.start);
  // A start that can't be parsed gives no times rather than an error.
  if (!start || from >= to || limit == 0) return out;

  if (std::holds_alternative<Once>(schedule.repeat)) {
    const auto s = zone.local_to_ms(*start);
    if (s && from <= *s && *s < to) out.push_back(*s);
    return out;
  }
  if (const auto* hourly = std::get_if<Hourly>(&schedule.repeat)) {
    const auto s = zone.local_to_ms(*start);
    if (!s) return out;
    // An interval of 0 is read as 1, which also keeps the divisions below from dividing by zero.
    const std::int64_t step = std::int64_t(std::max<std::uint32_t>(hourly->every, 1)) * kHourMs;
    std::int64_t k = 0;
    // Rounds up to the first step at or after from: with start 10, step 5 and from 21, k = (11 +
    // 4) / 5 = 3, which gives 25.
    if (*s < from) k = (from - *s + step - 1) / step;
    for (; out.size() < limit; ++k) {
      // Stop before the next value could pass the 64-bit range.
      if (k > (kOpenEndMs * 2 - *s) / step) break;
      const std::int64_t t = *s + k * step;
      if (t >= to) break;
      out.push_back(t);
    }
    return out;
  }

  const auto from_local = zone.to_local(from);
  const auto to_local = zone.to_local(to);
  if (!from_local || !to_local) return out;
  const std::int64_t start_day = day_number(*start);
  const std::int64_t time_of_day = ms_of_day(*start);
  std::int64_t first = day_number(*from_local);
  // The walk takes one spare day at each end where the range allows; the exact test in the loop
  // drops whatever falls outside the window.
  if (day_in_range(first - 1)) --first;
  first = std::max(first, start_day);
  std::int64_t last = day_number(*to_local);
  if (day_in_range(last + 1)) ++last;
  for (std::int64_t d = first; d <= last && out.size() < limit; ++d) {
    if (!repeat_matches_date(schedule.repeat, d, start_day)) continue;
    const auto t = zone.local_to_ms(at_day(d, time_of_day));
    // A local time the zone can't convert is skipped, and the walk goes on to the next day.
    if (t && from <= *t && *t < to) out.push_back(*t);
  }
  return out;
}

std::optional<std::int64_t> next_occurrence(const LocalZone& zone, const Schedule& schedule, std::int64_t after) {
  std::int64_t to = kOpenEndMs;
  if (is_day_based(schedule.repeat)) {
    // A start far ahead: begin the nine-day window a day before it.
    std::int64_t from = after;
    if (const auto start = parse_local_datetime(schedule.start)) {
      if (const auto s = zone.local_to_ms(*start)) from = std::max(after, *s - kDayMs);
    }
    to = from + kDayBasedSearchMs;
  }
  const auto found = schedule_occurrences(zone, schedule, after, to, 1);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<std::pair<std::string, std::int64_t>> next_due_task(const LocalZone& zone, std::span<const Task> tasks,
                                                                  std::int64_t after) {
  std::optional<std::pair<std::string, std::int64_t>> best;
  for (const Task& task : tasks) {
    if (task.paused) continue;
    // Here after itself is excluded, unlike in next_occurrence, hence the + 1.
    const auto n = next_occurrence(zone, task.schedule, std::max(after + 1, task.since_ms));
    if (n && (!best || *n < best->second)) best = std::pair{task.id, *n};
  }
  return best;
}

}  // namespace zqv::schedule
