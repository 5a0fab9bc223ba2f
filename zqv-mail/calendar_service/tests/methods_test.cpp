#include <gtest/gtest.h>

#include "zqv-mail/calendar_service/detail/events.hpp"
#include "zqv-mail/calendar_service/methods.hpp"

namespace zqv::mail {
namespace {

Record account(std::string id, std::string caldav) {
  Record r;
  r.id = std::move(id);
  r.address = r.id + "@example.com";
  r.server.caldav_url = std::move(caldav);
  return r;
}

CalendarEvent event(std::string id, std::int64_t start) {
  CalendarEvent e;
  e.id = std::move(id);
  e.start_ms = start;
  e.end_ms = start + 1;
  return e;
}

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

TEST(MergeCalendars, ErrorsOnceProblemsWithHostAndNames) {
  const std::vector<Record> accounts{account("a", "https://cal.a.example/dav/"), account("b", "https://b.example/"),
                                     account("c", "https://c.example/")};
  CalendarConnection first;
  first.calendars = {{"/dav/a/work/", std::nullopt}, {"/dav/a/home/", std::string("  Home\n  life ")}, {"/x", "  "}};
  first.problems = {"listing the calendars from the account's own address: BadStatusCode(403)"};
  std::vector<std::variant<CalendarConnection, std::string>> outcomes{
      first, std::string("the calendar server took too long"), std::string("the calendar server took too long")};
  auto reply = merge_calendars(accounts, std::move(outcomes));
  ASSERT_EQ(reply.calendars.size(), 3u);
  EXPECT_EQ(reply.calendars[0], (Calendar{"a:/dav/a/work/", "work", "a@example.com"}));
  EXPECT_EQ(reply.calendars[1].name, "Home life");
  EXPECT_EQ(reply.calendars[2].name, "x");
  EXPECT_TRUE(reply.failed);
  ASSERT_EQ(reply.problems.size(), 2u);
  EXPECT_TRUE(reply.problems[0].starts_with("cal.a.example: listing the calendars"));
  EXPECT_NE(reply.problems[0].find("(the server refused access"), std::string::npos);
  EXPECT_EQ(reply.problems[1], "the calendar server took too long");

  auto empty = merge_calendars({}, {});
  EXPECT_TRUE(empty.calendars.empty());
  EXPECT_FALSE(empty.failed);
}

TEST(CalendarShapes, NamesAndProblemLinesAreClipped) {
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\u00e9";
  struct Case {
    caldav::CalendarEntry entry;
    std::string name;
  };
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
  EXPECT_EQ(reply.problems[0], "a.example: " + std::string(289, 'p'));
}

TEST(MergeEvents, SortsCutsAndNamesTimeOutsOnce) {
  const std::vector<Record> accounts{account("a", "https://same.example/"), account("b", "https://same.example/x"),
                                     account("c", "https://c.example/"), account("d", "https://d.example/")};
  AccountEvents read;
  read.reply.events = {event("c|2", 10), event("c|1", 10), event("c|0", 5)};
  read.reply.problems = {"c.example: x", "c.example: x"};
  std::vector<EventsOutcome> outcomes{EventsTimedOut{}, EventsTimedOut{}, read,
                                      EventsUnreachable{"d.example: the calendar server could not be reached"}};
  auto reply = merge_events(accounts, std::move(outcomes));
  EXPECT_TRUE(reply.incomplete);
  EXPECT_EQ(reply.problems,
            (std::vector<std::string>{"same.example: the calendar server took too long to read the events",
                                      "c.example: x", "d.example: the calendar server could not be reached"}));
  ASSERT_EQ(reply.events.size(), 3u);
  EXPECT_EQ(reply.events[0].id, "c|0");
  EXPECT_EQ(reply.events[1].id, "c|1");
  EXPECT_EQ(reply.events[2].id, "c|2");

  AccountEvents many;
  for (int i = 5'000; i >= 0; --i) many.reply.events.push_back(event("e" + std::to_string(i), i));
  auto cut = merge_events({account("a", "https://a.example/")}, {many});
  EXPECT_EQ(cut.events.size(), 5'000u);
  EXPECT_TRUE(cut.incomplete);
  EXPECT_EQ(cut.events.back().start_ms, 4'999);

  auto none = merge_events({}, {});
  EXPECT_FALSE(none.incomplete);
}

TEST(EventFromExpanded, AllDayOnLocalMidnightsAndClippedTexts) {
  const auto berlin = *calendar::zone_for_tzid("Europe/Berlin");
  calendar::ExpandedEvent day{"uid", "t", std::string("   "), 1'710'028'800 /* 2024-03-10 */, 1'710'028'800, true};
  auto e = calendar::event_from_expanded("a:/cal/", "/cal/x.ics", day, berlin);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->start_ms, (1'710'028'800 - 3'600) * 1000LL);
  EXPECT_EQ(e->end_ms, (1'710'028'800 + 86'400 - 3'600) * 1000LL);
  EXPECT_EQ(e->location, std::nullopt);
  EXPECT_EQ(e->id, "a:/cal/|/cal/x.ics|uid|" + std::to_string(e->start_ms));

  calendar::ExpandedEvent timed{"u", std::string(400, 'x') + "\n", std::string(" Room\t1 "), 100, 200, false};
  auto t = calendar::event_from_expanded("a:/c/", "h", timed, berlin);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title.size(), 300u);
  EXPECT_EQ(t->location, "Room 1");
  EXPECT_EQ(t->start_ms, 100'000);

  // Midnight skipped (Sao Paulo's old spring change at 00:00): 01:00 instead.
  const auto sao_paulo = *calendar::zone_for_tzid("America/Sao_Paulo");
  EXPECT_EQ(calendar::local_midnight_ms(1'541'289'600 /* 2018-11-04 */, sao_paulo),
            (1'541'289'600 + 3'600 + 7'200) * 1000LL);
}

}  // namespace
}  // namespace zqv::mail
