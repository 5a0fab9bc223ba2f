/*
 * Turns calendar errors, addresses, paths and times into the short texts used for people, queries
 * and the log. The functions keep no state and return new strings, so a result doesn't depend on
 * the lifetime of the view passed in. Host lookup for an account goes through the lookup for a
 * bare address, and a time text written here passes the form check here for years of four digits.
 */
#include "zqv-mail/caldav/texts.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/url/url.hpp"

namespace zqv::mail {

std::string describe_calendar_error(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSentences{{
      {"BadStatusCode(401)", "the server refused the sign-in"},
      {"BadStatusCode(403)",
       "the server refused access (for Google: the CalDAV API may be off for the app's project, or the calendar "
       "permission was not given)"},
      {"BadStatusCode(404)", "nothing was found at that address"},
      {"NotFound", "no calendar service was found there, or it could not be reached"},
      {"NotAvailable", "no calendar service was found there, or it could not be reached"},
      {"took too long", "the server did not answer in time"},
  }};
  // The first row found wins, so the order of the table matters: the status codes stand before the
  // bare "NotFound", which can occur in the same text.
  for (const auto& [needle, sentence] : kSentences)
    if (text.find(needle) != std::string_view::npos) return fmt::format("{} ({})", text, sentence);
  return std::string(text);
}

std::string url_host_of(std::string_view address) {
  auto parsed = url::parse(text::trim(address));
  if (!parsed) return {};
  // An address can parse and still have no host; it gives the same empty answer as one that
  // doesn't parse.
  if (std::holds_alternative<url::NoHost>(parsed->host)) return {};
  return url::host_text(parsed->host);
}

std::string url_host(const Record& account) { return url_host_of(account.server.caldav_url); }

std::string last_path_segment(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto cut = path.rfind('/');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string caldav_utc_text(std::int64_t seconds) {
  const date::sys_seconds t{std::chrono::seconds{seconds}};
  return date::format("%Y%m%dT%H%M%SZ", t);
}

bool is_caldav_utc_text(std::string_view text) {
  // The length is tested first, which keeps the fixed indexes 8 and 15 within the text. Only the
  // form is checked: "20249999T999999Z" passes.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return false;
  for (std::size_t i = 0; i < 15; ++i)
    if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
  return true;
}

std::string redact_path_for_log(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  // Copies the path piece by piece and puts back each slash, so empty pieces survive: "/a@b/c"
  // splits into "", "a@b" and "c" and gives "/<account>/c". The last piece has no slash after it
  // and ends the loop.
  while (true) {
    const auto cut = path.find('/', start);
    const auto piece = path.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    out += piece.find('@') == std::string_view::npos ? std::string(piece) : std::string("<account>");
    if (cut == std::string_view::npos) break;
    out.push_back('/');
    start = cut + 1;
  }
  return out;
}

void log_calendar_line(std::string_view text) { log::line(kCalendarLogPrefix, text); }

}  // namespace zqv::mail
