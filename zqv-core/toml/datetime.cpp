/*
 * Writes a Datetime as text from whichever of its parts are present, with the T only between a
 * date and a time.
 */
#include "zqv-core/toml/datetime.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace zqv::toml {

std::string Datetime::to_string() const {
  std::string out;
  if (date) out += fmt::format("{:04}-{:02}-{:02}", date->year, date->month, date->day);
  if (date && time) out += 'T';
  if (time) {
    out += fmt::format("{:02}:{:02}:{:02}", time->hour, time->minute, time->second);
    if (time->nanosecond != 0) {
      std::string fraction = fmt::format("{:09}", time->nanosecond);
      // Nine digits keep the leading zeros, so 5000000 becomes 005000000 and then 005. A nonzero
      // digit is always found here.
      fraction.erase(fraction.find_last_not_of('0') + 1);
      out += '.' + fraction;
    }
  }
  if (offset_minutes) {
    int minutes = *offset_minutes;
    if (minutes == 0) {
      out += 'Z';
    } else {
      // The sign is written before the value is made positive, so -30 gives -00:30.
      out += minutes < 0 ? '-' : '+';
      minutes = std::abs(minutes);
      out += fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
    }
  }
  return out;
}

}  // namespace zqv::toml
