#pragma once
// What the Mail page is told when a calendar can't be read: the problem
// "calendarRead" with a reason the page words in the person's language, the
// calendar server's host and the account, and the technical text as its
// detail. The reason is read from the text, whichever step wrote it.

#include <string>
#include <string_view>

#include "zqv-core/problem/problem.hpp"
#include "zqv-mail/accounts.hpp"

namespace zqv::mail {

// The connection's own failure texts, which the reasons are read from.
inline constexpr std::string_view kCalendarNoSignIn =
    "there is no sign-in for the calendar (it ran out, or was never kept): sign in to the account again";
inline constexpr std::string_view kCalendarSignInUnreachable =
    "a sign-in for the calendar could not be had (the provider could not be reached, or is not set up in this build)";
inline constexpr std::string_view kCalendarAddressInvalid = "the calendar address is not valid";
inline constexpr std::string_view kCalendarGoogleAddress =
    "the account's address cannot be used to find its calendars on Google";

// The reason of a failure text: "needsSignIn", "signInUnavailable",
// "badAddress", "signInRefused", "accessRefused", "notFound", "repeatRule",
// "unreachable", "secureConnection", "tooSlow", "noService" or "other".
std::string_view calendar_problem_reason(std::string_view text);

// "calendarRead" with "reason", "host" (the account's address when its
// calendar address has no host) and "account"; `text` is the detail.
Problem calendar_problem(const Record& account, std::string_view text);

}  // namespace zqv::mail
