/*
 * Steps through the wall times of a repeat rule by plain arithmetic, for rules simple enough that
 * occurrences lie a fixed number of seconds or months apart. FixedSteps::of() decides whether a
 * rule qualifies and gives none otherwise; next() then hands out one time per call, the start
 * itself first. The times are wall-clock seconds with no zone applied, so turning them into
 * instants is left to the caller.
 */
#include "zqv-mail/icalendar/detail/fixed_steps.hpp"

#include <date/date.h>

#include "zqv-mail/icalendar/zones.hpp"

namespace zqv::mail::calendar {
namespace {

constexpr std::int64_t kDay = 86'400;
// 1583-01-01T00:00 and 2582-12-31T23:59:59: the years the iterator's
// Gregorian calendar runs through unchanged, up to its last.
constexpr std::int64_t kFirstWall = -12'212'553'600;
constexpr std::int64_t kLastWall = 19'344'441'599;
constexpr std::int64_t kLastYear = 2'582;

// libical ends a BY list with this marker, so finding it in first place means the list is empty.
template <std::size_t N>
bool none_given(const short (&parts)[N]) {
  return parts[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

bool has_by_parts(const icalrecurrencetype& rule) {
  return !(none_given(rule.by_second) && none_given(rule.by_minute) && none_given(rule.by_hour) &&
           none_given(rule.by_day) && none_given(rule.by_month_day) && none_given(rule.by_year_day) &&
           none_given(rule.by_week_no) && none_given(rule.by_month) && none_given(rule.by_set_pos));
}

// Zero stands for a step without a fixed length in seconds; of() then tries the rule as a step in
// months.
std::int64_t seconds_of(icalrecurrencetype_frequency freq) {
  switch (freq) {
    case ICAL_SECONDLY_RECURRENCE: return 1;
    case ICAL_MINUTELY_RECURRENCE: return 60;
    case ICAL_HOURLY_RECURRENCE: return 3'600;
    case ICAL_DAILY_RECURRENCE: return kDay;
    case ICAL_WEEKLY_RECURRENCE: return 7 * kDay;
    default: return 0;
  }
}

// Rounds down rather than toward zero, so times before 1970 keep their day: -1 falls on
// 1969-12-31, not 1970-01-01.
date::sys_days day_of(std::int64_t wall) {
  return date::floor<date::days>(date::sys_seconds{std::chrono::seconds{wall}});
}

}  // namespace

std::optional<FixedSteps> FixedSteps::of(const icalrecurrencetype& rule, std::int64_t start_wall) {
  // An interval of 0 would return the start for ever, and a negative one would walk backwards.
  if (rule.rscale != nullptr || rule.interval < 1 || rule.count < 0 || has_by_parts(rule)) return std::nullopt;
  if (start_wall < kFirstWall || start_wall > kLastWall) return std::nullopt;
  FixedSteps steps;
  steps.start_ = start_wall;
  steps.count_ = rule.count;
  if (!icaltime_is_null_time(rule.until)) {
    // next() compares the end with bare wall times, so an end that is a date or carries a zone
    // can't be used here.
    if (rule.count != 0 || rule.until.is_date || rule.until.zone != nullptr) return std::nullopt;
    steps.until_ = civil_seconds(rule.until.year, unsigned(rule.until.month), unsigned(rule.until.day),
                                 unsigned(rule.until.hour), unsigned(rule.until.minute), unsigned(rule.until.second));
    if (!steps.until_) return std::nullopt;
  }
  if (const std::int64_t seconds = seconds_of(rule.freq); seconds != 0) {
    steps.step_ = seconds * rule.interval;
    return steps;
  }
  if (rule.freq != ICAL_MONTHLY_RECURRENCE && rule.freq != ICAL_YEARLY_RECURRENCE) return std::nullopt;
  // Days 1 to 28 exist in every month. A monthly rule starting on 31 January would meet months
  // without that day, so it is declined.
  if (unsigned(date::year_month_day{day_of(start_wall)}.day()) > 28) return std::nullopt;
  steps.unit_ = Unit::months;
  steps.step_ = rule.freq == ICAL_YEARLY_RECURRENCE ? 12 * std::int64_t{rule.interval} : rule.interval;
  return steps;
}

std::optional<std::int64_t> FixedSteps::next() {
  if (ended_ || (count_ != 0 && taken_ == count_)) return std::nullopt;
  // Every step is counted from the start, so none drifts; the bounds keep
  // the products far from overflowing.
  std::int64_t wall = 0;
  if (unit_ == Unit::seconds) {
    wall = start_ + taken_ * step_;
  } else {
    const date::sys_days start_day = day_of(start_);
    const date::year_month_day ymd{start_day};
    // Months are counted from year 0 with January as 0: from November 2024 a step of 3 gives 2024
    // * 12 + 10 + 3 = 24301, which is year 2025, remainder 1, so February.
    const std::int64_t months = std::int64_t{int(ymd.year())} * 12 + (unsigned(ymd.month()) - 1) + taken_ * step_;
    if (months / 12 > kLastYear) {
      ended_ = true;
      return std::nullopt;
    }
    const date::year_month_day moved{date::year{int(months / 12)}, date::month{unsigned(months % 12) + 1}, ymd.day()};
    wall = date::sys_days{moved}.time_since_epoch().count() * kDay +
           (start_ - start_day.time_since_epoch().count() * kDay);
  }
  // An occurrence exactly at the until time still counts. Setting `ended_` makes later calls
  // return none as well.
  if (wall > kLastWall || (until_ && wall > *until_)) {
    ended_ = true;
    return std::nullopt;
  }
  ++taken_;
  return wall;
}

}  // namespace zqv::mail::calendar
