#pragma once
// Time zones of calendar data: the zone a TZID names (IANA names, and the
// Windows names that Exchange and Outlook write), the computer's own zone,
// and the resolution of a wall-clock time into the instants it stands for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::mail::calendar {

// A zone of the IANA time zone database; cheap to copy.
class Zone {
 public:
  // The canonical IANA name ("Europe/Berlin" for "W. Europe Standard Time").
  const std::string& name() const;
  // The instants (seconds since the Unix epoch) of a wall-clock time given as
  // seconds since 1970-01-01T00:00 local: one, two (a repeated hour, earlier
  // first) or none (a skipped hour).
  std::vector<std::int64_t> resolve(std::int64_t local_seconds) const;
  // The zone's offset from UTC, in seconds, at an instant.
  std::int64_t offset_at(std::int64_t utc_seconds) const;

 private:
  friend std::optional<Zone> zone_for_tzid(std::string_view);
  friend Zone exact_zone(const void*);
  explicit Zone(const void* zone) : zone_(zone) {}
  const void* zone_;  // date::time_zone, owned by the library's database
};

// The zone of a TZID: trimmed of white space and then of double quotes at
// both ends, looked up as an IANA name (case matters), else as one of the
// Windows names. None when neither knows it.
std::optional<Zone> zone_for_tzid(std::string_view tzid);

// The computer's zone: "TZ" when it names a known zone, else the system's,
// else UTC.
const Zone& local_zone();

struct WindowsZoneName {
  std::string_view windows;
  std::string_view iana;
};
// The Windows zone names accepted besides the IANA names, with their zones.
const std::vector<WindowsZoneName>& windows_zone_names();

// Seconds since 1970-01-01T00:00 of a civil date-time read as UTC; none when
// the date or time does not exist.
std::optional<std::int64_t> civil_seconds(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                          unsigned second);

// Reads exactly "%Y%m%d" (eight digits) or "%Y%m%dT%H%M%S" into seconds
// since 1970-01-01T00:00 of the civil time; none when the text is anything else.
std::optional<std::int64_t> read_ics_date(std::string_view text);
std::optional<std::int64_t> read_ics_date_time(std::string_view text);

}  // namespace zqv::mail::calendar
