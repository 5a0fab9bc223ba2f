/*
 * Checks the pure steps of the calendar methods on values built by hand, with no server and no
 * coroutine. A window is range-checked, outcomes per account are merged into one reply, failure
 * texts are turned into reasons, and expanded events become the page's events. The merges pair the
 * outcome at an index with the account at the same index, so each test lists both in the same
 * order. Expected ids, hosts and addresses follow from the small builders below, and an
 * expectation has to change along with them.
 */
#include <gtest/gtest.h>

#include "zqv-mail/calendar_service/detail/events.hpp"
#include "zqv-mail/calendar_service/detail/problems.hpp"
#include "zqv-mail/calendar_service/methods.hpp"
#include "zqv-mail/icalendar/bounded_expand.hpp"

namespace zqv::mail {
namespace {

Record account(std::string id, std::string caldav) {
  Record r;
  r.id = std::move(id);
  r.address = r.id + "@example.com";
  r.server.caldav_url = std::move(caldav);
  return r;
}

std::string reason_of(const Problem& p) { return p.params.at("reason").get<std::string>(); }

// One millisecond long, so the end is after the start; the merge tests tell events apart by id and
// start alone.
CalendarEvent event(std::string id, std::int64_t start) {
  CalendarEvent e;
  e.id = std::move(id);
  e.start_ms = start;
  e.end_ms = start + 1;
  return e;
}

// Both limits are inclusive: a window of exactly 8,640,000,000 ms (100 days) passes and one more
// millisecond fails. The end may be at most 7,258,118,400,000 ms, which is 84,006 days after the
// epoch, the start of 2200 in UTC. An empty window (5 to 5) and a negative start are refused.
TEST(EventsRange, Bounds) {
  struct Case {
    std::int64_t from, to;
    bool ok;
  };
  const Case cases[] = {
      {0, 8'640'000'000, true},
      {0, 8'640'000'001, false},
      {5, 5, false},
      {-1, 10, false},
      {7'258'118'400'000 - 10, 7'258'118'400'000, true},
      {7'258'118'400'000 - 10, 7'258'118'400'001, false},
  };
  for (const auto& c : cases) EXPECT_EQ(events_range_ok(c.from, c.to), c.ok) << c.from << " " << c.to;
}

// One account that connected but had a problem, and two that failed with the same text. The reply
// keeps the calendars of the first beside the problems of all three.
TEST(MergeCalendars, CodedProblemsWithHostAndNames) {
  const std::vector<Record> accounts{account("a", "https://cal.a.example/dav/"), account("b", "https://b.example/"),
                                     account("c", "https://c.example/")};
  CalendarConnection first;
  // Three ways to a name: no display name takes the last path segment ("work"), a name with line
  // breaks is put on one line ("Home life"), and a blank one counts as missing, so "/x" gives "x".
  first.calendars = {{"/dav/a/work/", std::nullopt}, {"/dav/a/home/", std::string("  Home\n  life ")}, {"/x", "  "}};
  first.problems = {"listing the calendars from the account's own address: BadStatusCode(403)"};
  std::vector<std::variant<CalendarConnection, std::string>> outcomes{
      first, std::string("the calendar server took too long"), std::string("the calendar server took too long")};
  auto reply = merge_calendars(accounts, std::move(outcomes));
  // ASSERT rather than EXPECT, because the indexing that follows would read past the end of a
  // shorter list.
  ASSERT_EQ(reply.calendars.size(), 3u);
  // The calendar id is the account id, a colon and the href, which keeps equal hrefs of two
  // accounts apart.
  EXPECT_EQ(reply.calendars[0], (Calendar{"a:/dav/a/work/", "work", "a@example.com"}));
  EXPECT_EQ(reply.calendars[1].name, "Home life");
  EXPECT_EQ(reply.calendars[2].name, "x");
  EXPECT_TRUE(reply.failed);
  ASSERT_EQ(reply.problems.size(), 3u);
  EXPECT_EQ(reason_of(reply.problems[0]), "accessRefused");
  // A problem kept inside a connection has no host yet, so the merge puts it in front and adds a
  // hint in brackets for the 403. The failure text of a whole account goes through unchanged, as
  // the second problem shows.
  EXPECT_TRUE(reply.problems[0].detail->starts_with("cal.a.example: listing the calendars"));
  EXPECT_NE(reply.problems[0].detail->find("(the server refused access"), std::string::npos);
  // The same failure of two servers is one problem each: the page names them.
  EXPECT_EQ(reply.problems[1], calendar_problem(accounts[1], "the calendar server took too long"));
  EXPECT_EQ(reply.problems[2].params.at("host"), "c.example");

  // No accounts is an empty success: `failed` stays false.
  auto empty = merge_calendars({}, {});
  EXPECT_TRUE(empty.calendars.empty());
  EXPECT_FALSE(empty.failed);
}

TEST(CalendarShapes, NamesAndProblemLinesAreClipped) {
  std::string accented;
  // 150 letters of two bytes each in UTF-8, so the 100-character limit falls at byte 200. A limit
  // counted in bytes would leave only 50 letters.
  for (int i = 0; i < 150; ++i) accented += "\u00e9";
  struct Case {
    caldav::CalendarEntry entry;
    std::string name;
  };
  // The href is cut into segments with its trailing slashes ignored: "/dav/work//" gives "work",
  // not an empty name. The 100-character limit holds for display names and path segments alike.
  const Case cases[] = {
      {{"/dav/work//", std::string(" \t ")}, "work"},
      {{"/dav/x/", std::string(150, 'n')}, std::string(100, 'n')},
      {{"/dav/x/", accented}, accented.substr(0, 200)},  // characters, not bytes
      {{"/" + std::string(150, 's') + "/", std::nullopt}, std::string(100, 's')},
  };
  for (const Case& c : cases) EXPECT_EQ(calendar_name(c.entry), c.name) << c.entry.href;

  CalendarConnection long_problem;
  long_problem.problems = {std::string(400, 'p')};
  auto reply = merge_calendars({account("a", "https://a.example/")}, {long_problem});
  ASSERT_EQ(reply.problems.size(), 1u);
  // The limit of 300 characters includes the host: "a.example: " takes 11, which leaves 289 of the
  // 400.
  EXPECT_EQ(reply.problems[0].detail, "a.example: " + std::string(289, 'p'));
}

// Covers each kind of outcome at once: two accounts timed out on the same host, one was read with
// a repeated problem, and one was unreachable.
TEST(MergeEvents, SortsCutsAndCodesEachAccountsProblems) {
  const std::vector<Record> accounts{account("a", "https://same.example/"), account("b", "https://same.example/x"),
                                     account("c", "https://c.example/"), account("d", "https://d.example/")};
  AccountEvents read;
  // Given out of order on purpose: the sort is by start, then by id, so the two events at 10 come
  // out as c|1, c|2 after c|0 at 5.
  read.reply.events = {event("c|2", 10), event("c|1", 10), event("c|0", 5)};
  // The same problem twice for the same account must come out once.
  read.reply.problems = {calendar_problem(accounts[2], "c.example: x"), calendar_problem(accounts[2], "c.example: x")};
  std::vector<EventsOutcome> outcomes{EventsTimedOut{}, EventsTimedOut{}, read,
                                      EventsUnreachable{"d.example: " + std::string(kCalendarNoSignIn)}};
  auto reply = merge_events(accounts, std::move(outcomes));
  EXPECT_TRUE(reply.incomplete);
  std::vector<std::pair<std::string, std::string>> problems;
  for (const Problem& p : reply.problems) problems.emplace_back(reason_of(p), *p.detail);
  // The two time-outs look equal here because only reason and detail are compared. Their accounts
  // differ, so both are kept, while the repeated problem of the third account is listed once.
  EXPECT_EQ(problems, (std::vector<std::pair<std::string, std::string>>{
                          {"tooSlow", "same.example: the calendar server took too long to read the events"},
                          {"tooSlow", "same.example: the calendar server took too long to read the events"},
                          {"other", "c.example: x"},
                          {"needsSignIn", "d.example: " + std::string(kCalendarNoSignIn)}}));
  ASSERT_EQ(reply.events.size(), 3u);
  EXPECT_EQ(reply.events[0].id, "c|0");
  EXPECT_EQ(reply.events[1].id, "c|1");
  EXPECT_EQ(reply.events[2].id, "c|2");

  AccountEvents many;
  // 5,001 events, latest first. Cutting to 5,000 before sorting would keep the one at 5,000 and
  // lose the one at 0; sorting first drops the latest, so the last one left starts at 4,999.
  for (int i = 5'000; i >= 0; --i) many.reply.events.push_back(event("e" + std::to_string(i), i));
  auto cut = merge_events({account("a", "https://a.example/")}, {many});
  EXPECT_EQ(cut.events.size(), 5'000u);
  EXPECT_TRUE(cut.incomplete);
  EXPECT_EQ(cut.events.back().start_ms, 4'999);

  auto none = merge_events({}, {});
  EXPECT_FALSE(none.incomplete);
}

// The texts every step of the calendar code writes, as the page's reasons.
TEST(CalendarProblem, ReasonOfEachFailureText) {
  // The reason is found from the text alone, so rewording a failure elsewhere can change its
  // reason. Some texts share words and still must differ: a 404 with NotFound is "notFound", but
  // NotFound from service discovery is "noService", and a time-out while connecting is
  // "unreachable", not "tooSlow". A text that fits nothing is "other".
  const std::vector<std::pair<std::string, std::string_view>> cases{
      {"h: " + std::string(kCalendarNoSignIn), "needsSignIn"},
      {"h: " + std::string(kCalendarSignInUnreachable), "signInUnavailable"},
      {"h: the calendar address is not valid", "badAddress"},
      {"h: listing the calendars: principal: BadStatusCode(401) (the server refused the sign-in)", "signInRefused"},
      {"h: listing the calendars from the account's own address: BadStatusCode(403)", "accessRefused"},
      {"h: finding the calendar service: principal: BadStatusCode(404) NotFound", "notFound"},
      {"h: reading the events of a calendar: list: Request(couldn't connect: Connection refused)", "unreachable"},
      {"h: finding the calendar service: Request(couldn't resolve the host name: x)", "unreachable"},
      {"h: reading events from a calendar: fetch: Request(timed out connecting)", "unreachable"},
      {"h: listing the calendars: find calendars: Request(secure connection failed: bad certificate)",
       "secureConnection"},
      {"h: the calendar server took too long to read the events", "tooSlow"},
      {"h: finding the calendar service: service discovery: NotFound (no calendar service was found there)",
       "noService"},
      {"h: reading events from a calendar: " + std::string(calendar::kRulesTookTooLong), "repeatRule"},
      {"h: reading events from a calendar: " + std::string(calendar::kRulesStopped), "repeatRule"},
      {"the calendars could not be read", "other"},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(calendar_problem_reason(text), reason) << text;

  // The person knows the account by its address: it stands for a host the address lacks.
  const Problem p = calendar_problem(account("a", "not an address"), "the calendar address is not valid");
  EXPECT_EQ(p.code, "calendarRead");
  EXPECT_EQ(p.params.at("host"), "a@example.com");
  EXPECT_EQ(p.params.at("account"), "a@example.com");
  EXPECT_EQ(p.detail, "the calendar address is not valid");
}

// An expanded event has its times in seconds, an all-day one as midnights in UTC; the page's event
// has milliseconds, with all-day bounds moved to midnight in the given zone.
TEST(EventFromExpanded, AllDayOnLocalMidnightsAndClippedTexts) {
  const auto berlin = *calendar::zone_for_tzid("Europe/Berlin");
  // Start and end are the same day, which must still give an event of one full day.
  calendar::ExpandedEvent day{"uid", "t", std::string("   "), 1'710'028'800 /* 2024-03-10 */, 1'710'028'800, true};
  auto e = calendar::event_from_expanded("a:/cal/", "/cal/x.ics", day, berlin);
  ASSERT_TRUE(e);
  // Berlin is one hour ahead of UTC on this date, so its midnight comes 3,600 seconds before the
  // UTC one.
  EXPECT_EQ(e->start_ms, (1'710'028'800 - 3'600) * 1000LL);
  EXPECT_EQ(e->end_ms, (1'710'028'800 + 86'400 - 3'600) * 1000LL);
  EXPECT_EQ(e->location, std::nullopt);
  // The start is part of the id, so the repeats of one object, which share calendar, href and uid,
  // still get different ids.
  EXPECT_EQ(e->id, "a:/cal/|/cal/x.ics|uid|" + std::to_string(e->start_ms));

  // The title is cut to 300 characters, and the tab and outer spaces of the location are tidied. A
  // timed event isn't moved by the zone: 100 s becomes 100,000 ms.
  calendar::ExpandedEvent timed{"u", std::string(400, 'x') + "\n", std::string(" Room\t1 "), 100, 200, false};
  auto t = calendar::event_from_expanded("a:/c/", "h", timed, berlin);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title.size(), 300u);
  EXPECT_EQ(t->location, "Room 1");
  EXPECT_EQ(t->start_ms, 100'000);

  // Midnight skipped (Sao Paulo's old spring change at 00:00): 01:00 instead.
  const auto sao_paulo = *calendar::zone_for_tzid("America/Sao_Paulo");
  // 01:00 at two hours behind UTC is 03:00 UTC: 3,600 seconds for the skipped hour plus 7,200 for
  // the offset.
  EXPECT_EQ(calendar::local_midnight_ms(1'541'289'600 /* 2018-11-04 */, sao_paulo),
            (1'541'289'600 + 3'600 + 7'200) * 1000LL);
}

}  // namespace
}  // namespace zqv::mail
