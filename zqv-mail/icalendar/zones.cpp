/*
 * Turns TZID names into zones of the date library and calendar text into seconds, as two separate
 * steps. The read functions and civil_seconds do plain calendar arithmetic and know no zone, so
 * their result is a count of local seconds. Zone::resolve then takes such a count and gives the
 * instants it can mean in one zone. A Zone holds only a pointer into the library's database and is
 * usable as long as that database stays loaded.
 */
#include "zqv-mail/icalendar/zones.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <exception>

#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::mail::calendar {
namespace {

// Undoes the type erasure in zones.hpp, which names no type of the date library. It holds only if
// a Zone is made from a date::time_zone pointer that is not null, since name, resolve and
// offset_at dereference it.
const date::time_zone* tz(const void* z) { return static_cast<const date::time_zone*>(z); }

// The library throws for an unknown name. Turning that into null lets zone_for_tzid go on to the
// Windows names and local_zone to the system's zone.
const date::time_zone* locate(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Meant for short fields: the callers pass two or four characters, so the value is at most 9999
// and cannot overflow. A sign or a space makes the whole field none.
std::optional<unsigned> digits(std::string_view s) {
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  return v;
}

}  // namespace

Zone exact_zone(const void* z) { return Zone(z); }

const std::string& Zone::name() const { return tz(zone_)->name(); }

std::vector<std::int64_t> Zone::resolve(std::int64_t local_seconds) const {
  const date::local_info info = tz(zone_)->get_info(date::local_seconds{std::chrono::seconds{local_seconds}});
  switch (info.result) {
    case date::local_info::unique: return {local_seconds - info.first.offset.count()};
    // Both offsets apply here. With offsets of 7200 and 3600 seconds, local 100000 gives 92800 and
    // 96400, an hour apart.
    case date::local_info::ambiguous: {
      // The earlier instant is the one still under the first (older) offset.
      std::int64_t a = local_seconds - info.first.offset.count();
      std::int64_t b = local_seconds - info.second.offset.count();
      if (b < a) std::swap(a, b);
      return {a, b};
    }
    // The clock jumped over this local time, so callers have to cope with an empty list.
    default: return {};
  }
}

const std::vector<WindowsZoneName>& windows_zone_names() {
  // Built on the first call and kept until the program ends, so references to it stay valid.
  static const std::vector<WindowsZoneName> names = {
      {"UTC", "UTC"},
      {"Coordinated Universal Time", "UTC"},
      {"GMT Standard Time", "Europe/London"},
      {"Greenwich Standard Time", "Atlantic/Reykjavik"},
      {"W. Europe Standard Time", "Europe/Berlin"},
      {"Romance Standard Time", "Europe/Paris"},
      {"Central Europe Standard Time", "Europe/Budapest"},
      {"Central European Standard Time", "Europe/Warsaw"},
      {"E. Europe Standard Time", "Europe/Chisinau"},
      {"FLE Standard Time", "Europe/Kiev"},
      {"GTB Standard Time", "Europe/Bucharest"},
      {"Turkey Standard Time", "Europe/Istanbul"},
      {"Russian Standard Time", "Europe/Moscow"},
      {"Israel Standard Time", "Asia/Jerusalem"},
      {"Egypt Standard Time", "Africa/Cairo"},
      {"South Africa Standard Time", "Africa/Johannesburg"},
      {"Arab Standard Time", "Asia/Riyadh"},
      {"Arabian Standard Time", "Asia/Dubai"},
      {"India Standard Time", "Asia/Kolkata"},
      {"Singapore Standard Time", "Asia/Singapore"},
      {"China Standard Time", "Asia/Shanghai"},
      {"Taipei Standard Time", "Asia/Taipei"},
      {"Tokyo Standard Time", "Asia/Tokyo"},
      {"Korea Standard Time", "Asia/Seoul"},
      {"E. Australia Standard Time", "Australia/Brisbane"},
      {"AUS Eastern Standard Time", "Australia/Sydney"},
      {"New Zealand Standard Time", "Pacific/Auckland"},
      {"Hawaiian Standard Time", "Pacific/Honolulu"},
      {"Alaskan Standard Time", "America/Anchorage"},
      {"Pacific Standard Time", "America/Los_Angeles"},
      {"Mountain Standard Time", "America/Denver"},
      {"Canada Central Standard Time", "America/Regina"},
      {"Central Standard Time", "America/Chicago"},
      {"Eastern Standard Time", "America/New_York"},
      {"SA Pacific Standard Time", "America/Bogota"},
      {"Atlantic Standard Time", "America/Halifax"},
      {"E. South America Standard Time", "America/Sao_Paulo"},
  };
  return names;
}

std::optional<Zone> zone_for_tzid(std::string_view tzid) {
  std::string_view name = text::trim(tzid);
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  if (const date::time_zone* z = locate(name)) return Zone(z);
  for (const WindowsZoneName& row : windows_zone_names()) {
    if (row.windows == name) {
      if (const date::time_zone* z = locate(row.iana)) return Zone(z);
      // The Windows name is known, but the installed database lacks its IANA zone. No other row
      // has the same Windows name, so searching on would find nothing.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::int64_t Zone::offset_at(std::int64_t utc_seconds) const {
  try {
    return tz(zone_)->get_info(date::sys_seconds{std::chrono::seconds{utc_seconds}}).offset.count();
  } catch (const std::exception&) {
    // Offset 0 can therefore mean a failed lookup as well as a zone that is at UTC.
    return 0;
  }
}

const Zone& local_zone() {
  // The lambda runs once, on the first call; a later change of TZ or of the system's zone is not
  // noticed.
  static const Zone zone = [] {
    // The library's current_zone() reads /etc/localtime only; "TZ" wins here
    // as it does for the C library.
    if (const char* env = std::getenv("TZ"); env != nullptr && *env != '\0') {
      std::string_view name(env);
      // POSIX lets the value start with a colon, so ":Europe/Paris" is looked up as
      // "Europe/Paris". A lone colon leaves an empty name, for which locate gives null.
      if (name.front() == ':') name.remove_prefix(1);
      if (const date::time_zone* z = locate(name)) return exact_zone(z);
      log::line("[zqv-mail] ", "TZ names no known zone, so the system's is used");
    }
    try {
      return exact_zone(date::current_zone());
    } catch (const std::exception&) {
      log::line("[zqv-mail] ", "no local zone, so UTC is used");
      return exact_zone(date::locate_zone("UTC"));
    }
  }();
  return zone;
}

std::optional<std::int64_t> civil_seconds(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                          unsigned second) {
  const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
  // ok() refuses dates such as 30 February. Second 60 is let through for leap seconds and runs
  // into the next minute: 23:59:60 gives the same value as 00:00:00 of the next day.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // Days are counted from 1970-01-01 and are negative before it. 1970-01-02 01:00:00 gives 1 *
  // 86400 + 3600 = 90000.
  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  return days * 86400 + std::int64_t(hour) * 3600 + std::int64_t(minute) * 60 + std::int64_t(second);
}

std::optional<std::int64_t> read_ics_date(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  auto y = digits(text.substr(0, 4));
  auto m = digits(text.substr(4, 2));
  auto d = digits(text.substr(6, 2));
  if (!y || !m || !d) return std::nullopt;
  return civil_seconds(int(*y), *m, *d, 0, 0, 0);
}

std::optional<std::int64_t> read_ics_date_time(std::string_view text) {
  // The size is exact, so the UTC form with a trailing Z (16 characters) is refused; a caller has
  // to strip the Z and remember what it meant.
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  auto day = read_ics_date(text.substr(0, 8));
  auto h = digits(text.substr(9, 2));
  auto mi = digits(text.substr(11, 2));
  auto s = digits(text.substr(13, 2));
  // The time is checked here because read_ics_date passes only zeros for it to civil_seconds.
  if (!day || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return *day + std::int64_t(*h) * 3600 + std::int64_t(*mi) * 60 + std::int64_t(*s);
}

}  // namespace zqv::mail::calendar
