/*
 * Turns an error text into a "calendarRead" problem for the page. The reason is found by searching
 * the text for known fragments, so a change to an error's wording can change the reason reported.
 */
#include "zqv-mail/calendar_service/detail/problems.hpp"

#include <array>
#include <utility>

#include "zqv-core/http/errors.hpp"
#include "zqv-mail/caldav/texts.hpp"
#include "zqv-mail/icalendar/bounded_expand.hpp"

namespace zqv::mail {

// The search is case-sensitive and follows the table, not the position in the text: one holding
// both "took too long" and "BadStatusCode(401)" gives "signInRefused". The returned view points to
// a literal, so it outlives the text.
std::string_view calendar_problem_reason(std::string_view text) {
  // The first match counts: a sign-in or address failure names no server
  // error, and a refused status says more than the request it ended.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kReasons{{
      {kCalendarNoSignIn, "needsSignIn"},
      {kCalendarSignInUnreachable, "signInUnavailable"},
      {kCalendarAddressInvalid, "badAddress"},
      {kCalendarGoogleAddress, "badAddress"},
      {"BadStatusCode(401)", "signInRefused"},
      {"BadStatusCode(403)", "accessRefused"},
      {"BadStatusCode(404)", "notFound"},
      {calendar::kRulesTookTooLong, "repeatRule"},
      {calendar::kRulesStopped, "repeatRule"},
      {http::messages::connect_timeout, "unreachable"},
      {http::messages::connect, "unreachable"},
      {http::messages::resolve, "unreachable"},
      {http::messages::tls, "secureConnection"},
      {"took too long", "tooSlow"},
      {"NotFound", "noService"},
      {"NotAvailable", "noService"},
  }};
  for (const auto& [needle, reason] : kReasons)
    if (text.find(needle) != std::string_view::npos) return reason;
  return "other";
}

Problem calendar_problem(const Record& account, std::string_view text) {
  std::string host = url_host(account);
  // Without a host in the account's URL, the account's address stands in, so the page can still
  // say which account is meant.
  if (host.empty()) host = account.address;
  return Problem("calendarRead")
      .with_str_param("reason", calendar_problem_reason(text))
      .with_string_param("host", std::move(host))
      .with_str_param("account", account.address)
      .with_detail(text);
}

}  // namespace zqv::mail
