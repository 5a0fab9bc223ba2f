#pragma once
// The calendars of a signed-in client: principal, calendar home sets and the
// calendar collections with their display names. The ordinary road fails on
// the first broken step; the Google road starts from known paths, retries a
// collection with a trailing slash and reports what failed as problems.

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zqv-mail/caldav/client.hpp"
#include "zqv-mail/servers.hpp"

namespace zqv::mail::caldav {

struct CalendarEntry {
  std::string href;
  std::optional<std::string> name;
  bool operator==(const CalendarEntry&) const = default;
};

struct Listing {
  std::vector<CalendarEntry> calendars;
  std::vector<std::string> problems;
};

// The listing, or the error text ("principal: ...", "calendar home set: ...",
// "find calendars: ...", or the time-out text).
async::Task<std::variant<Listing, std::string>> list_calendars(Client& client, const std::optional<GooglePaths>& google,
                                                               std::chrono::steady_clock::duration limit);

// The display name of one collection within its own limit; none when the
// server gives none, fails or is too slow.
async::Task<std::optional<std::string>> calendar_display_name(Client& client, std::string href,
                                                              std::chrono::steady_clock::duration limit);

}  // namespace zqv::mail::caldav
