#pragma once
// Meeting invitations carried in mail: a light reader of one text/calendar
// part that gives the first event's title, start, whether it repeats and
// whether the sender's METHOD still asks for an answer. It never fails and
// never expands a rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::mail::calendar {

struct Invite {
  // Seconds since the Unix epoch; only when a DTSTART was read and the
  // invitation is answerable.
  std::optional<std::int64_t> start;
  bool all_day = false;
  std::string summary;  // no control characters, at most 200 characters
  bool answerable = true;
  bool repeats = false;
};

// None when the part has neither a non-empty SUMMARY nor a readable DTSTART
// in its first event.
std::optional<Invite> parse_invite_ics(std::string_view text);

}  // namespace zqv::mail::calendar
