#pragma once
// Small texts shared by the calendar code: the sentence added to a calendar
// server's error for the person, the host of an account's calendar address,
// a calendar's fallback name, the time texts of calendar queries, and paths
// with account addresses taken out for the log.

#include <cstdint>
#include <string>
#include <string_view>

#include "zqv-mail/accounts.hpp"

namespace zqv::mail {

inline constexpr std::string_view kCalendarTimeoutText = "the calendar server took too long";
inline constexpr std::string_view kCalendarLogPrefix = "[zqv-mail] calendars: ";

// The text, or the text followed by a space and a sentence in parentheses
// when it holds one of the error forms the person can be told about.
std::string describe_calendar_error(std::string_view text);

// The host of the account's calendar address; empty when there is none.
std::string url_host(const Record& account);
std::string url_host_of(std::string_view address);

// What follows the last slash once trailing slashes are dropped.
std::string last_path_segment(std::string_view path);

// "%Y%m%dT%H%M%SZ" of seconds since the Unix epoch.
std::string caldav_utc_text(std::int64_t seconds);
// Whether a text has exactly that form (the only form a query may carry).
bool is_caldav_utc_text(std::string_view text);

// Every "/"-separated piece holding an at sign becomes "<account>".
std::string redact_path_for_log(std::string_view path);

// One calendar log line on standard error.
void log_calendar_line(std::string_view text);

}  // namespace zqv::mail
