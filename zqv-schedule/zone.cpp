/*
 * Converts between instants (milliseconds since 1970 in UTC) and local wall-clock times, and
 * parses and formats the latter. A LocalDateTime counts milliseconds as if the wall clock were
 * UTC, so day and time-of-day arithmetic needs no zone; only LocalZone applies offsets.
 * Conversions use the date library's time zone data and are limited to years 1 to 9999, returning
 * nothing outside that range. Clock changes are settled here: local_to_ms picks an instant for
 * repeated and skipped times, while existing_local_to_ms refuses skipped ones.
 */
#include "zqv-schedule/zone.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <cstdlib>
#include <exception>

#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::schedule {
namespace {

// zone_ is kept as an untyped pointer; this is the one place that gives it back its type.
const date::time_zone* tz(const void* z) { return static_cast<const date::time_zone*>(z); }

// C++ division rounds towards zero, which would put times just before 1970 on the wrong day. With
// rounding down, -1 ms falls on day -1, and ms_of_day gives 86399999.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// -719162 is 0001-01-01, 2932896 is 9999-12-31.
constexpr std::int64_t kFirstDay = -719162;
constexpr std::int64_t kLastDay = 2932896;

// A run of 1 to `max` decimal digits at `pos`; advances `pos`.
std::optional<unsigned> digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
  // On failure `pos` is left where it was. Reading stops at `max`, so for a third digit in a
  // two-digit field it is the caller's next take that fails.
  std::size_t n = 0;
  unsigned value = 0;
  while (pos + n < s.size() && n < max && s[pos + n] >= '0' && s[pos + n] <= '9') {
    value = value * 10 + unsigned(s[pos + n] - '0');
    ++n;
  }
  if (n < min) return std::nullopt;
  pos += n;
  return value;
}

// Moves on only when the character matches, so alternatives can be tried in turn at the same
// position.
bool take(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 reads as 0, so callers never get a negative time.
  return ms < 0 ? 0 : ms;
}

std::int64_t day_number(LocalDateTime t) { return floor_div(t.ms, kDayMs); }
std::int64_t ms_of_day(LocalDateTime t) { return t.ms - day_number(t) * kDayMs; }
LocalDateTime at_day(std::int64_t day, std::int64_t ms) { return {day * kDayMs + ms}; }

CivilDate civil_of_day(std::int64_t day) {
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

std::optional<std::int64_t> day_of_civil(int year, unsigned month, unsigned day) {
  const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
  // Turns down dates that don't exist, such as 30 February, or 29 February outside a leap year.
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd}.time_since_epoch().count();
}

// The remainder can be as low as -6, so 7 is added before the final modulo: day 0 gives 3
// (Thursday), and day -1 gives 2 (Wednesday).
unsigned weekday_of_day(std::int64_t day) {
  // 1970-01-01 was a Thursday (3 counting from Monday 0).
  return unsigned(((day % 7) + 7 + 3) % 7);
}

bool day_in_range(std::int64_t day) { return day >= kFirstDay && day <= kLastDay; }

// The year needs four digits, the other fields take one or two, and seconds are optional:
// "2026-1-9 8:05" is valid. Whether the time exists in a particular zone isn't looked at.
std::optional<LocalDateTime> parse_local_datetime(std::string_view text) {
  const std::string_view s = text::trim(text);
  std::size_t pos = 0;
  auto year = digits(s, pos, 4, 4);
  if (!year || !take(s, pos, '-')) return std::nullopt;
  auto month = digits(s, pos, 1, 2);
  if (!month || !take(s, pos, '-')) return std::nullopt;
  auto day = digits(s, pos, 1, 2);
  if (!day || !(take(s, pos, 'T') || take(s, pos, ' '))) return std::nullopt;
  auto hour = digits(s, pos, 1, 2);
  if (!hour || !take(s, pos, ':')) return std::nullopt;
  auto minute = digits(s, pos, 1, 2);
  if (!minute) return std::nullopt;
  unsigned second = 0;
  if (take(s, pos, ':')) {
    auto sec = digits(s, pos, 1, 2);
    if (!sec) return std::nullopt;
    second = *sec;
  }
  // The whole text must be used up, so a trailing offset or "Z" is refused. With the year between
  // 1 and 9999, a result always passes day_in_range.
  if (pos != s.size() || *hour > 23 || *minute > 59 || second > 59 || *year < 1) return std::nullopt;
  auto d = day_of_civil(int(*year), *month, *day);
  if (!d) return std::nullopt;
  return at_day(*d, *hour * kHourMs + *minute * kMinuteMs + second * kSecondMs);
}

// Writes a form that parse_local_datetime reads back. Seconds are cut off, not rounded.
std::optional<std::string> format_local_minute(LocalDateTime t) {
  const std::int64_t day = day_number(t);
  if (!day_in_range(day)) return std::nullopt;
  const CivilDate c = civil_of_day(day);
  const std::int64_t m = ms_of_day(t) / kMinuteMs;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", c.year, c.month, c.day, m / 60, m % 60);
}

const LocalZone& LocalZone::system() {
  // Worked out once, on first use; a later change to TZ or to the system's zone isn't noticed
  // while the process runs.
  static const LocalZone zone = [] {
    // The library's current_zone() reads /etc/localtime only; "TZ" wins here
    // as it does for the C library.
    if (const char* env = std::getenv("TZ"); env != nullptr && *env != '\0') {
      std::string_view name(env);
      // POSIX allows a leading colon in TZ, but it isn't part of the zone's name.
      if (name.front() == ':') name.remove_prefix(1);
      if (auto named_zone = LocalZone::named(name)) return *named_zone;
      log::line("[schedule] ", "TZ names no known zone, so the system's is used: " + std::string(name));
    }
    try {
      return LocalZone(date::current_zone());
    } catch (const std::exception& e) {
      log::line("[schedule] ", std::string("no local zone, so UTC is used: ") + e.what());
      return LocalZone(date::locate_zone("UTC"));
    }
  }();
  return zone;
}

// Turns the exception that locate_zone throws for an unknown name into an error result.
Result<LocalZone> LocalZone::named(std::string_view name) {
  try {
    return LocalZone(date::locate_zone(name));
  } catch (const std::exception& e) {
    return fail(std::string("unknown time zone ") + std::string(name) + ": " + e.what());
  }
}

const std::string& LocalZone::name() const { return tz(zone_)->name(); }

std::optional<std::int64_t> LocalZone::local_to_ms(LocalDateTime t) const {
  if (!day_in_range(day_number(t))) return std::nullopt;
  // The zone lookup works in whole seconds, so the milliseconds are set aside and added back at
  // the end. Rounding down keeps them between 0 and 999 for times before 1970 too.
  const std::int64_t whole_s = floor_div(t.ms, 1000);
  const std::int64_t frac_ms = t.ms - whole_s * 1000;
  const date::local_seconds local{std::chrono::seconds{whole_s}};
  const date::local_info info = tz(zone_)->get_info(local);
  std::int64_t offset_s = 0;
  if (info.result == date::local_info::unique || info.result == date::local_info::ambiguous) {
    // When the clocks go back and a time occurs twice, `first` holds the offset from before the
    // change, so the earlier of the two instants is chosen.
    offset_s = info.first.offset.count();
  } else {
    // A skipped time uses the offset in force six hours earlier, which moves it forward by the
    // length of the gap. In New York, 02:30 on the spring change is read at -5 hours, giving 07:30
    // UTC, which the clock shows as 03:30. If the time six hours earlier was skipped as well, as
    // when a zone drops a whole day, there is no answer.
    const date::local_info earlier = tz(zone_)->get_info(local - std::chrono::hours{6});
    if (earlier.result == date::local_info::nonexistent) return std::nullopt;
    offset_s = earlier.first.offset.count();
  }
  return (whole_s - offset_s) * 1000 + frac_ms;
}

std::optional<std::int64_t> LocalZone::existing_local_to_ms(LocalDateTime t) const {
  if (!day_in_range(day_number(t))) return std::nullopt;
  const date::local_info info = tz(zone_)->get_info(date::local_seconds{std::chrono::seconds{floor_div(t.ms, 1000)}});
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  return local_to_ms(t);
}

std::optional<LocalDateTime> LocalZone::to_local(std::int64_t instant_ms) const {
  const std::int64_t whole_s = floor_div(instant_ms, 1000);
  // Keep away from the ends so the offset can't overflow.
  if (whole_s < (kFirstDay - 1) * 86400 || whole_s > (kLastDay + 1) * 86400) return std::nullopt;
  const date::sys_info info = tz(zone_)->get_info(date::sys_seconds{std::chrono::seconds{whole_s}});
  const LocalDateTime local{instant_ms + info.offset.count() * 1000};
  // The check before the lookup leaves a day's slack at both ends; this one applies the exact
  // limit once the offset has been added.
  if (!day_in_range(day_number(local))) return std::nullopt;
  return local;
}

}  // namespace zqv::schedule
