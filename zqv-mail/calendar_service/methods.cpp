/*
 * Merges the answers of all calendar accounts into one reply for calendars and one for events. The
 * two coroutines start a step per account, wait for them together and pass the outcomes to the
 * merge functions. Those pair outcome i with account i, so steps must be built in account order.
 * An account that fails adds a problem and sets failed or incomplete, while the other accounts'
 * results stay in the reply.
 */
#include "zqv-mail/calendar_service/methods.hpp"

#include <algorithm>

#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/caldav/texts.hpp"
#include "zqv-mail/caldav/together.hpp"
#include "zqv-mail/calendar_service/detail/problems.hpp"

namespace zqv::mail {

// The order matters: once from_ms is known to be non-negative and to_ms larger, the subtraction
// can't overflow. An empty window, with both values equal, is refused, while one of exactly
// kMaxEventsRangeMs passes.
bool events_range_ok(std::int64_t from_ms, std::int64_t to_ms) {
  return from_ms >= 0 && to_ms > from_ms && to_ms - from_ms <= kMaxEventsRangeMs && to_ms <= kLastEventsMs;
}

std::string calendar_name(const caldav::CalendarEntry& entry) {
  // A name of blanks only counts as missing, so the page falls back to the href.
  if (entry.name && !text::trim(*entry.name).empty()) return text::one_line_clipped(*entry.name, 100);
  return text::one_line_clipped(last_path_segment(entry.href), 100);
}

CalendarsReply merge_calendars(const std::vector<Record>& accounts,
                               std::vector<std::variant<CalendarConnection, std::string>> outcomes) {
  CalendarsReply reply;
  // Stops at the shorter list, so an outcome without an account, or the reverse, is ignored.
  for (std::size_t i = 0; i < outcomes.size() && i < accounts.size(); ++i) {
    const Record& account = accounts[i];
    if (auto* error = std::get_if<std::string>(&outcomes[i])) {
      reply.failed = true;
      add_problem_once(reply.problems, calendar_problem(account, *error));
      continue;
    }
    const auto& connection = std::get<CalendarConnection>(outcomes[i]);
    for (const auto& entry : connection.calendars)
      reply.calendars.push_back(Calendar{account.id + ":" + entry.href, calendar_name(entry), account.address});
    // A connection can list calendars and problems at once: its calendars are kept, but failed is
    // still set.
    for (const auto& problem : connection.problems) {
      // calendar_problem looks for its reason in this finished line, so the wording from
      // describe_calendar_error decides what the page is told.
      const std::string line = text::one_line_clipped(url_host(account) + ": " + describe_calendar_error(problem), 300);
      add_problem_once(reply.problems, calendar_problem(account, line));
      reply.failed = true;
    }
  }
  return reply;
}

EventsReply merge_events(const std::vector<Record>& accounts, std::vector<EventsOutcome> outcomes) {
  EventsReply reply;
  for (std::size_t i = 0; i < outcomes.size() && i < accounts.size(); ++i) {
    if (std::holds_alternative<EventsTimedOut>(outcomes[i])) {
      const std::string line = url_host(accounts[i]) + ": the calendar server took too long to read the events";
      add_problem_once(reply.problems, calendar_problem(accounts[i], line));
      reply.incomplete = true;
    } else if (auto* unreachable = std::get_if<EventsUnreachable>(&outcomes[i])) {
      add_problem_once(reply.problems, calendar_problem(accounts[i], unreachable->problem));
      reply.incomplete = true;
    } else {
      auto& read = std::get<AccountEvents>(outcomes[i]).reply;
      std::move(read.events.begin(), read.events.end(), std::back_inserter(reply.events));
      // Only ever raised, so one partial account marks the merged reply, whatever the later ones
      // say.
      if (read.incomplete) reply.incomplete = true;
      for (auto& p : read.problems) add_problem_once(reply.problems, std::move(p));
    }
  }
  // Equal start times are ordered by id, which keeps the page's order the same however the
  // accounts are arranged.
  std::stable_sort(reply.events.begin(), reply.events.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.id < b.id;
  });
  // Cutting after the sort keeps the earliest events: of 5,200, the last 200 by start are dropped
  // and the reply is marked incomplete.
  if (reply.events.size() > kMaxPageEvents) {
    reply.events.resize(kMaxPageEvents);
    reply.incomplete = true;
  }
  return reply;
}

// The accounts are taken by value so that they live in the coroutine until the merge reads them
// after the wait.
async::Task<CalendarsReply> list_all_calendars(CalendarService& service, std::vector<Record> accounts) {
  std::vector<async::Task<std::variant<CalendarConnection, std::string>>> steps;
  for (const auto& a : accounts) steps.push_back(service.calendars_for_account(a));
  auto outcomes = co_await all_together(
      std::move(steps), std::variant<CalendarConnection, std::string>(std::string("the calendars could not be read")));
  co_return merge_calendars(accounts, std::move(outcomes));
}

async::Task<EventsReply> read_all_events(CalendarService& service, std::vector<Record> accounts, std::int64_t from_ms,
                                         std::int64_t to_ms) {
  std::vector<async::Task<EventsOutcome>> steps;
  for (const auto& a : accounts) steps.push_back(service.events_for_account(a, from_ms, to_ms));
  // A named value: GCC 12 destroys a temporary with a destructor twice when
  // it stands in a co_await expression.
  EventsOutcome unread = EventsUnreachable{"the calendars could not be read"};
  auto outcomes = co_await all_together(std::move(steps), std::move(unread));
  co_return merge_events(accounts, std::move(outcomes));
}

}  // namespace zqv::mail
