/*
 * Turns schedule times into the English phrases that tool replies show: a clock time with its day,
 * a rounded "in ..." delay and a description of a repeat pattern. Instants go through
 * LocalZone::to_local first, and the day and clock arithmetic is then done on local wall-clock
 * values. The private helpers format single parts, and the public functions join them into
 * sentences. When a time can't be converted or parsed, the functions that take a zone return a
 * vague phrase instead of failing.
 */
#include "zqv-schedule/detail/texts.hpp"

#include <fmt/format.h>

#include <array>

namespace zqv::schedule {
namespace {

// Indexed by weekday number with Monday as 0, the numbering weekday_of_day returns, so the order
// must not change.
constexpr std::array<const char*, 7> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Drops seconds instead of rounding them. Hours 0 and 12 both give 12: 00:05 becomes "12:05 AM",
// 12:05 becomes "12:05 PM" and 13:05 becomes "1:05 PM".
std::string time_of_day(LocalDateTime t) {
  const std::int64_t minutes = ms_of_day(t) / kMinuteMs;
  const std::int64_t hour = minutes / 60;
  const std::int64_t h12 = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02} {}", h12, minutes % 60, hour < 12 ? "AM" : "PM");
}

std::string short_date(LocalDateTime t) {
  const std::int64_t day = day_number(t);
  const CivilDate c = civil_of_day(day);
  // The .3 precision cuts the weekday name to three letters, giving for example "Mon 19 Oct".
  // Months count from 1, hence the subtraction. The year isn't shown.
  return fmt::format("{:.3} {} {}", kWeekdays[weekday_of_day(day)], c.day, kMonths[c.month - 1]);
}

std::string piece(std::int64_t n, const char* unit) { return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s"); }

}  // namespace

std::string when_text(const LocalZone& zone, std::int64_t at, std::int64_t now) {
  const auto a = zone.to_local(at);
  const auto n = zone.to_local(now);
  if (!a || !n) return "later";
  // Compares local calendar days, not elapsed time: at 23:50, a moment twenty minutes ahead is
  // already "tomorrow". A day before today gets the dated form.
  const std::int64_t days = day_number(*a) - day_number(*n);
  if (days == 0) return time_of_day(*a) + " today";
  if (days == 1) return time_of_day(*a) + " tomorrow";
  return time_of_day(*a) + " on " + short_date(*a);
}

// Rounds to the nearest minute below a day. The limits sit 30 seconds under the full hour and the
// full day, so rounding can't produce "60 minutes" or "24 hours": 3569999 gives 59 minutes, while
// 3570000 goes to the next branch and gives "in 1 hour".
std::string in_text(std::int64_t d) {
  const std::int64_t n = d > 0 ? d : 0;
  if (d < 3570000) {
    // A delay that is negative or under half a minute still reads "in 1 minute".
    const std::int64_t m = std::max<std::int64_t>((n + 30000) / 60000, 1);
    return "in " + piece(m, "minute");
  }
  if (d < 86370000) {
    const std::int64_t m = (n + 30000) / 60000;
    const std::int64_t h = m / 60;
    const std::int64_t rest = m - 60 * h;
    if (rest == 0) return "in " + piece(h, "hour");
    return "in " + piece(h, "hour") + " " + piece(rest, "minute");
  }
  // Whole days are counted downwards here: 47 hours reads "in 1 day".
  return "in " + piece((n + 30000) / 86400000, "day");
}

std::string repeat_text(const LocalZone& zone, const Schedule& schedule) {
  constexpr const char* kUnreadable = "at times I couldn't read";
  // The start goes to an instant and back, so the text shows the time that really occurs. A start
  // that falls in a skipped clock hour is shown at its shifted time.
  const auto start = parse_local_datetime(schedule.start);
  const auto instant = start ? zone.local_to_ms(*start) : std::nullopt;
  const auto local = instant ? zone.to_local(*instant) : std::nullopt;
  if (!local) return kUnreadable;
  const std::string t = time_of_day(*local);
  return std::visit(
      [&](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Once>) {
          return "once, at " + t + " on " + short_date(*local);
        } else if constexpr (std::is_same_v<R, Hourly>) {
          return r.every == 1 ? std::string("every hour") : fmt::format("every {} hours", r.every);
        } else if constexpr (std::is_same_v<R, Daily>) {
          return "every day at " + t;
        } else if constexpr (std::is_same_v<R, Weekdays>) {
          return "every weekday at " + t;
        } else {
          std::string days;
          // A weekly pattern with no days listed is described by the weekday of its start.
          if (r.days.empty()) days = kWeekdays[weekday_of_day(day_number(*local))];
          for (std::size_t i = 0; i < r.days.size(); ++i) {
            if (i > 0) days += " and ";
            days += kWeekdays[std::size_t(r.days[i])];
          }
          return "every " + days + " at " + t;
        }
      },
      schedule.repeat);
}

}  // namespace zqv::schedule
