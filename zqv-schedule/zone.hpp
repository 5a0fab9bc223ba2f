#pragma once
// Local wall-clock time and the zone rules that place it: a local date-time
// is kept as milliseconds of a clock that reads the wall time as if it were
// UTC, so date arithmetic is plain integer work and only `LocalZone` knows
// offsets and daylight-saving changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::schedule {

inline constexpr std::int64_t kSecondMs = 1000;
inline constexpr std::int64_t kMinuteMs = 60 * kSecondMs;
inline constexpr std::int64_t kHourMs = 60 * kMinuteMs;
inline constexpr std::int64_t kDayMs = 24 * kHourMs;

// The wall clock in milliseconds since the Unix epoch; 0 before it.
std::int64_t now_ms();

// A local date-time: wall-clock milliseconds since 1970-01-01T00:00 local.
struct LocalDateTime {
  std::int64_t ms = 0;
  friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

struct CivilDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};

// Days since 1970-01-01 of a local date-time (rounded down), and back.
std::int64_t day_number(LocalDateTime t);
LocalDateTime at_day(std::int64_t day, std::int64_t ms_of_day);
std::int64_t ms_of_day(LocalDateTime t);
CivilDate civil_of_day(std::int64_t day);
std::optional<std::int64_t> day_of_civil(int year, unsigned month, unsigned day);  // none when invalid
// Monday 0 to Sunday 6.
unsigned weekday_of_day(std::int64_t day);

// Whether a day lies in the calendar range this program places (years 1 to 9999).
bool day_in_range(std::int64_t day);

// Reads "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S" or
// "%Y-%m-%d %H:%M:%S" (after trimming); none when no form reads the whole text.
std::optional<LocalDateTime> parse_local_datetime(std::string_view text);
// "%Y-%m-%dT%H:%M" (seconds dropped); none outside the calendar range.
std::optional<std::string> format_local_minute(LocalDateTime t);

// The rules of one time zone. The desktop uses the computer's zone; tests
// and benchmarks name one.
class LocalZone {
 public:
  // The computer's zone: "TZ" when it names a known zone, else the system's.
  static const LocalZone& system();
  static Result<LocalZone> named(std::string_view name);

  // The instant of a local date-time: the earlier one in a repeated hour; in
  // a skipped hour the offset from six hours before (02:30 lands on 03:30).
  std::optional<std::int64_t> local_to_ms(LocalDateTime t) const;
  // Like local_to_ms, except that a time the clocks jumped over has none.
  std::optional<std::int64_t> existing_local_to_ms(LocalDateTime t) const;
  // The local date-time of an instant; none outside the calendar range.
  std::optional<LocalDateTime> to_local(std::int64_t instant_ms) const;

  const std::string& name() const;

 private:
  explicit LocalZone(const void* zone) : zone_(zone) {}
  const void* zone_;  // date::time_zone, owned by the library's database
};

}  // namespace zqv::schedule
