#pragma once
// TOML's four date and time kinds in one record: an offset date-time has all
// three parts, a local date-time no offset, a local date only the date, a
// local time only the time.

#include <cstdint>
#include <optional>
#include <string>

namespace zqv::toml {

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  friend bool operator==(const Time&, const Time&) = default;
};

struct Datetime {
  std::optional<Date> date;
  std::optional<Time> time;
  std::optional<int> offset_minutes;  // east of UTC; 0 is written "Z"

  // RFC 3339 as TOML writes it: "1979-05-27T07:32:00.5-07:00", "07:32:00".
  std::string to_string() const;
  friend bool operator==(const Datetime&, const Datetime&) = default;
};

}  // namespace zqv::toml
