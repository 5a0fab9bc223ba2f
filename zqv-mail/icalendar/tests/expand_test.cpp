/*
 * Runs small calendar texts through expand_events and checks the resulting instants, the order of
 * events and the count of skipped ones. Bodies go through vevent and then wrap to make a calendar
 * object; expand_ok or error_of expands it, and starts or direct field checks read the outcome.
 * The default window is the year 2024, and UTC is the zone handed to the expansion, so a plain
 * date begins at midnight UTC. A refused object comes back as an error text, while a single event
 * that can't be worked out is dropped and may raise skipped. The last test covers recurrence_line
 * on a parsed property instead.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "zqv-mail/caldav/texts.hpp"
#include "zqv-mail/icalendar/expand.hpp"

namespace zqv::mail::calendar {
namespace expand_test {

// Built on first use and then shared, so the returned reference stays valid for the rest of the
// run. The optional is dereferenced unchecked: UTC has to resolve.
const Zone& utc() {
  static const Zone z = *zone_for_tzid("UTC");
  return z;
}

// 2024-01-01T00:00:00Z and a year later.
constexpr std::int64_t kJan2024 = 1'704'067'200;
// 2024 is a leap year, so the window is 366 * 86,400 = 31,622,400 seconds long.
constexpr std::int64_t kJan2025 = 1'735'689'600;

std::string wrap(std::string_view events) {
  return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n{}END:VCALENDAR\r\n", events);
}
// The body has to end in its own CRLF, because END:VEVENT is appended directly; without it the
// last property would swallow the END line.
std::string vevent(std::string_view body) { return fmt::format("BEGIN:VEVENT\r\n{}END:VEVENT\r\n", body); }

// An error is recorded with ADD_FAILURE, since the fatal assertions can't be used in a function
// that returns a value. The test then goes on with an empty Expanded, so check the size before
// indexing events.
Expanded expand_ok(std::string_view text, std::int64_t from = kJan2024, std::int64_t to = kJan2025) {
  auto r = expand_events(text, from, to, utc());
  if (auto* err = std::get_if<std::string>(&r)) ADD_FAILURE() << *err;
  return std::get_if<Expanded>(&r) ? std::get<Expanded>(r) : Expanded{};
}

// An empty result means that the expansion succeeded, whatever it skipped.
std::string error_of(std::string_view text) {
  auto r = expand_events(text, kJan2024, kJan2025, utc());
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

std::vector<std::string> starts(const Expanded& x) {
  std::vector<std::string> out;
  for (const auto& e : x.events) out.push_back(caldav_utc_text(e.start));
  return out;
}

TEST(ExpandShape, LimitsOnNestingEventsAndRules) {
  // VCALENDAR counts as a level: with five X blocks the depth is six and accepted. One more BEGIN
  // makes seven and is refused, although no END follows it.
  std::string nested = "BEGIN:VCALENDAR\r\n";
  for (int i = 0; i < 5; ++i) nested += "BEGIN:X\r\n";
  std::string six = nested;
  for (int i = 0; i < 5; ++i) six += "END:X\r\n";
  six += "END:VCALENDAR\r\n";
  EXPECT_EQ(error_of(six), "");
  EXPECT_EQ(error_of(nested + "BEGIN:X\r\n"), "the calendar is nested too deeply");

  // The 201st event has no DTSTART and would give no occurrence, yet it still counts and the whole
  // object is refused.
  std::string many;
  for (int i = 0; i < 200; ++i) many += vevent(fmt::format("UID:{}\r\nDTSTART:20240105T100000Z\r\n", i));
  EXPECT_EQ(expand_ok(wrap(many)).events.size(), 200u);
  EXPECT_EQ(error_of(wrap(many + vevent("UID:x\r\n"))), "the calendar holds too many events in one file");

  // Rules inside the zone's parts don't count; an eleventh event rule does.
  std::string rules =
      "BEGIN:VTIMEZONE\r\nTZID:X\r\nBEGIN:STANDARD\r\nRRULE:FREQ=YEARLY\r\nEND:STANDARD\r\n"
      "BEGIN:DAYLIGHT\r\nRRULE:FREQ=YEARLY\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  // With the two zone rules the object holds twelve RRULE lines, but only ten belong to events.
  // Ten events with COUNT=2 give the 20 occurrences expected below.
  for (int i = 0; i < 10; ++i)
    rules += vevent(fmt::format("UID:{}\r\nDTSTART:20240105T100000Z\r\nRRULE:FREQ=DAILY;COUNT=2\r\n", i));
  EXPECT_EQ(expand_ok(wrap(rules)).events.size(), 20u);
  EXPECT_EQ(error_of(wrap(rules + vevent("UID:y\r\nDTSTART:20240105T100000Z\r\nRRULE:FREQ=DAILY\r\n"))),
            "the calendar holds too many repeating events in one file");

  // END:VCALENDAR arrives while the VEVENT is still open. Only the presence of an error is checked
  // here, not its wording.
  EXPECT_NE(error_of("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n"), "");
}

TEST(ExpandShape, ABeginFoldedOverTwoLinesCountsTowardTheNesting) {
  // The shape check reads the lines as they come; the parser unfolds them
  // first, so there a folded BEGIN opens a block all the same.
  const auto folded = [](int depth) {
    std::string text = "BEGIN:VCALENDAR\r\n";
    for (int i = 0; i < depth; ++i) text += "BEG\r\n IN:X\r\n";
    for (int i = 0; i < depth; ++i) text += "END:X\r\n";
    return text + "END:VCALENDAR\r\n";
  };
  EXPECT_TRUE(parse_ics(folded(5)));
  for (int depth : {6, 1'000'000}) {
    const Result<IcsComponent> parsed = parse_ics(folded(depth));
    ASSERT_FALSE(parsed) << depth;
    EXPECT_EQ(parsed.error().message(), "line 7: the calendar is nested too deeply");
    EXPECT_EQ(error_of(folded(depth)), "line 7: the calendar is nested too deeply");
  }
}

TEST(ExpandTimes, DatesZonesAndDurations) {
  // Eight digits without VALUE=DATE are a date; no end means one day.
  auto x = expand_ok(wrap(vevent("UID:a\r\nDTSTART:20240310\r\n")));
  ASSERT_EQ(x.events.size(), 1u);
  EXPECT_TRUE(x.events[0].all_day);
  EXPECT_EQ(caldav_utc_text(x.events[0].start), "20240310T000000Z");
  EXPECT_EQ(caldav_utc_text(x.events[0].end), "20240311T000000Z");

  struct Case {
    const char* dtstart;
    const char* want;  // empty: left out
    unsigned skipped;
  };
  // In the skipped hour of 31 March, 02:30 is read with the offset from before the change (+1),
  // giving 01:30Z. In the repeated hour of 27 October the earlier instant is taken (+2), giving
  // 00:30Z. An unknown zone counts as skipped; an unreadable date drops the event without counting
  // it.
  const Case cases[] = {
      {"DTSTART;TZID=W. Europe Standard Time:20240331T023000", "20240331T013000Z", 0},
      {"DTSTART;TZID=W. Europe Standard Time:20241027T023000", "20241027T003000Z", 0},
      {"DTSTART;TZID=\"Europe/Berlin\":20240601T120000", "20240601T100000Z", 0},
      {"DTSTART;TZID=europe/berlin:20240601T120000", "", 1},
      {"DTSTART;TZID=(UTC+01:00) Amsterdam, Berlin:20240601T120000", "", 1},
      {"DTSTART:2024-06-01", "", 0},
  };
  for (const auto& c : cases) {
    auto y = expand_ok(wrap(vevent(fmt::format("UID:a\r\n{}\r\n", c.dtstart))));
    EXPECT_EQ(y.skipped, c.skipped) << c.dtstart;
    if (*c.want) {
      ASSERT_EQ(y.events.size(), 1u) << c.dtstart;
      EXPECT_EQ(caldav_utc_text(y.events[0].start), c.want) << c.dtstart;
    } else {
      EXPECT_TRUE(y.events.empty()) << c.dtstart;
    }
  }

  // Units add up, as in P1DT2H = 86,400 + 7,200 = 93,600. The longest length accepted is 3,650
  // days; a negative one, or a unit without digits, reads as nothing.
  EXPECT_EQ(read_ics_duration("PT1H30M"), 5'400);
  EXPECT_EQ(read_ics_duration("P1W"), 604'800);
  EXPECT_EQ(read_ics_duration("P1DT2H"), 93'600);
  EXPECT_EQ(read_ics_duration("-PT1H"), std::nullopt);
  EXPECT_EQ(read_ics_duration("P3651D"), std::nullopt);
  EXPECT_EQ(read_ics_duration("P3650D"), 315'360'000);
  EXPECT_EQ(read_ics_duration("PTH"), std::nullopt);
  // A negative DURATION drops the event rather than falling back to a default length, and skipped
  // stays at 0.
  auto negative = expand_ok(wrap(vevent("UID:a\r\nDTSTART:20240601T100000Z\r\nDURATION:-PT1H\r\n")));
  EXPECT_TRUE(negative.events.empty());
  EXPECT_EQ(negative.skipped, 0u);
}

TEST(ExpandWindow, EdgesAreKept) {
  // The window is 11 January 00:00Z to 12 January 00:00Z, with both ends included; the event named
  // out starts one second past it.
  const std::int64_t from = kJan2024 + 86'400 * 10;
  const std::int64_t to = from + 86'400;
  // Zero length at from, ending at from, starting at to: all touch the window.
  auto x = expand_ok(wrap(vevent("UID:z\r\nDTSTART:20240111T000000Z\r\n") +
                          vevent("UID:e\r\nDTSTART:20240110T230000Z\r\nDTEND:20240111T000000Z\r\n") +
                          vevent("UID:t\r\nDTSTART:20240112T000000Z\r\nDTEND:20240112T010000Z\r\n") +
                          vevent("UID:out\r\nDTSTART:20240112T000001Z\r\n")),
                     from, to);
  // Events are ordered by start and not by their place in the text: e begins at 23:00 the day
  // before and so precedes z.
  ASSERT_EQ(x.events.size(), 3u);
  EXPECT_EQ(x.events[0].uid, "e");
  EXPECT_EQ(x.events[1].uid, "z");
  EXPECT_EQ(x.events[2].uid, "t");
}

TEST(ExpandRules, DayAndReachChecks) {
  // Here kept means that the rule was not counted as skipped, not that it gave events: SECONDLY
  // with COUNT=10 is over on 22 December, before the window opens.
  struct Case {
    const char* dtstart;
    const char* rule;
    bool kept;
  };
  const Case cases[] = {
      {"20240105T100000Z", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", false},
      {"20240105T100000Z", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", true},
      {"20240105T100000Z", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1", true},
      // Ten days of seconds before the window: 864,000 steps.
      {"20231222T000000Z", "FREQ=SECONDLY", false},
      {"20231222T000000Z", "FREQ=SECONDLY;COUNT=10", true},
      {"20231222T000000Z", "FREQ=SECONDLY;UNTIL=20231223T000000Z", false},
      {"20240105T100000Z", "FREQ=FORTNIGHTLY", false},
      {"20240105T100000Z", "NOT A RULE", false},
  };
  for (const auto& c : cases) {
    auto x = expand_ok(wrap(vevent(fmt::format("UID:r\r\nDTSTART:{}\r\nRRULE:{}\r\n", c.dtstart, c.rule))));
    EXPECT_EQ(x.skipped, c.kept ? 0u : 1u) << c.rule;
    if (!c.kept) {
      // A refused rule takes its DTSTART along: the starts on 5 January lie inside the window and
      // still must not appear.
      EXPECT_TRUE(x.events.empty()) << c.rule;
    }
  }
}

TEST(ExpandRules, OverridesRdatesAndCaps) {
  // The rule gives 09:00 Berlin, 08:00Z, on 2, 3 and 4 January. The second event replaces the 3rd
  // with 11:00 (10:00Z) and the third cancels the 4th. The last has an unreadable RECURRENCE-ID,
  // so it replaces nothing and stands as an event of its own.
  const std::string series =
      vevent(
          "UID:s\r\nSUMMARY:Standup\r\nDTSTART;TZID=Europe/Berlin:20240102T090000\r\nDURATION:PT15M\r\n"
          "RRULE:FREQ=DAILY;COUNT=3\r\n") +
      vevent(
          "UID:s\r\nSUMMARY:Moved\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240103T090000\r\n"
          "DTSTART;TZID=Europe/Berlin:20240103T110000\r\nDURATION:PT15M\r\n") +
      vevent(
          "UID:s\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240104T090000\r\nSTATUS:CANCELLED\r\n"
          "DTSTART;TZID=Europe/Berlin:20240104T090000\r\n") +
      vevent("UID:s\r\nSUMMARY:Stray\r\nRECURRENCE-ID:garbage\r\nDTSTART:20240110T080000Z\r\n");
  auto x = expand_ok(wrap(series));
  EXPECT_EQ(starts(x), (std::vector<std::string>{"20240102T080000Z", "20240103T100000Z", "20240110T080000Z"}));
  EXPECT_EQ(x.events[1].title, "Moved");

  auto r =
      expand_ok(wrap(vevent("UID:r\r\nDTSTART:20240201T100000Z\r\n"
                            "RDATE:20240203T100000Z,20240202T100000Z,bad\r\nRDATE:20240202T100000Z\r\n"
                            "EXDATE:20240203T100000Z\r\n")));
  // The date 2 February is listed twice but appears once, the unreadable entry is ignored without
  // losing the others, and EXDATE removes an RDATE as it would a rule's start.
  EXPECT_EQ(starts(r), (std::vector<std::string>{"20240201T100000Z", "20240202T100000Z"}));

  // EXDATE matches as an instant whatever zone it is written in.
  auto ex =
      expand_ok(wrap(vevent("UID:w\r\nDTSTART;TZID=Europe/Berlin:20240601T100000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n"
                            "EXDATE:20240602T080000Z\r\n")));
  EXPECT_EQ(starts(ex), (std::vector<std::string>{"20240601T080000Z", "20240603T080000Z"}));

  // An endless daily rule over more than 2,000 days: 2,000 starts, one skipped.
  auto capped = expand_ok(wrap(vevent("UID:d\r\nDTSTART:20240101T100000Z\r\nRRULE:FREQ=DAILY\r\n")), kJan2024,
                          kJan2024 + 86'400LL * 2'100);
  // Reaching the cap keeps the starts already found and also counts the series as skipped, unlike
  // a spent budget, which leaves none.
  EXPECT_EQ(capped.events.size(), 2'000u);
  EXPECT_EQ(capped.skipped, 1u);

  // Three series of 1,000: the first two whole, the third left out.
  std::string three;
  for (int i = 0; i < 3; ++i)
    three += vevent(fmt::format("UID:{}\r\nDTSTART:20240101T10000{}Z\r\nRRULE:FREQ=HOURLY;COUNT=1000\r\n", i, i));
  auto big = expand_ok(wrap(three));
  EXPECT_EQ(big.events.size(), 2'000u);
  EXPECT_EQ(big.skipped, 1u);
  // The starts are one second apart (10:00:00 and 10:00:01), so the two series interleave by time
  // instead of following one another.
  EXPECT_EQ(big.events[0].uid, "0");
  EXPECT_EQ(big.events[1].uid, "1");
}

TEST(ExpandRules, UntilInUtcEndsOnTheWallClock) {
  // Weekly at 09:00 Berlin across the spring change; UNTIL is the UTC instant
  // of the fourth start.
  auto x =
      expand_ok(wrap(vevent("UID:u\r\nDTSTART;TZID=Europe/Berlin:20240317T090000\r\n"
                            "RRULE:FREQ=WEEKLY;UNTIL=20240407T070000Z\r\n")));
  // The fourth start is 09:00 in Berlin, which is 07:00Z once summer time holds. Comparing the
  // UNTIL digits 07:00 with the wall time 09:00 would lose it, so UNTIL has to be converted to the
  // event's zone first.
  EXPECT_EQ(starts(x),
            (std::vector<std::string>{"20240317T080000Z", "20240324T080000Z", "20240331T070000Z", "20240407T070000Z"}));
  // Daily at 02:30 over the skipped hour: only that day moves.
  auto gap =
      expand_ok(wrap(vevent("UID:g\r\nDTSTART;TZID=Europe/Berlin:20240330T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n")));
  EXPECT_EQ(starts(gap), (std::vector<std::string>{"20240330T013000Z", "20240331T013000Z", "20240401T003000Z"}));
}

TEST(ExpandRules, StartOutsideTheRuleIsStillAnOccurrence) {
  // A Tuesday start with a rule for the 15th: the start and the 15ths.
  auto x = expand_ok(wrap(vevent("UID:m\r\nDTSTART:20240102T093000Z\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=15;COUNT=2\r\n")));
  // The start doesn't use up COUNT: COUNT=2 is met by the two 15ths, making three occurrences in
  // all.
  EXPECT_EQ(starts(x), (std::vector<std::string>{"20240102T093000Z", "20240115T093000Z", "20240215T093000Z"}));
  // A start after its UNTIL is no occurrence.
  auto late =
      expand_ok(wrap(vevent("UID:l\r\nDTSTART:20241002T093000Z\r\nRRULE:FREQ=WEEKLY;UNTIL=20240901T000000Z\r\n")));
  EXPECT_TRUE(late.events.empty());
}

TEST(ExpandRules, BudgetSpentCountsTheRule) {
  // A minutely rule has 366 * 1,440 = 527,040 starts in this window, far beyond a budget of 100.
  // Running out is no error: the result is still an Expanded, with the event left out whole.
  auto r = expand_events(wrap(vevent("UID:b\r\nDTSTART:20240101T000000Z\r\nRRULE:FREQ=MINUTELY\r\n")), kJan2024,
                         kJan2025, utc(), ExpandBudget{100, std::chrono::milliseconds(2'000)});
  ASSERT_TRUE(std::holds_alternative<Expanded>(r));
  EXPECT_EQ(std::get<Expanded>(r).skipped, 1u);
  EXPECT_TRUE(std::get<Expanded>(r).events.empty());
}

TEST(ExpandTexts, EscapesOrderAndBlankLocation) {
  auto x = expand_ok(wrap(vevent("UID:2\r\nDTSTART:20240105T100000Z\r\nSUMMARY:a\\, b\\nc\r\nLOCATION:   \r\n") +
                          vevent("UID:1\r\nDTSTART:20240105T100000Z\r\nLOCATION: Room 1 \r\n") +
                          vevent("UID:0\r\nDTSTART:20240105T090000Z\r\nSTATUS:cancelled\r\n") +
                          vevent("DTSTART:20240105T090000Z\r\n")));
  // The cancelled event goes although its STATUS is in lower case, and so does the one without a
  // UID. The two left share a start and are not sorted by UID: 2 comes before 1, as in the text.
  ASSERT_EQ(x.events.size(), 2u);
  EXPECT_EQ(x.events[0].title, "a, b\nc");
  EXPECT_EQ(x.events[0].location, std::nullopt);
  EXPECT_EQ(x.events[1].uid, "1");
  // A location of blanks alone becomes none, but any other keeps its outer blanks.
  EXPECT_EQ(x.events[1].location, " Room 1 ");
}

TEST(RecurrenceLine, WritesCanonicalZones) {
  auto p =
      parse_ics("BEGIN:VCALENDAR\r\nDTSTART;TZID=\"W. Europe Standard Time\";X=1:20240101T090000\r\nEND:VCALENDAR\r\n");
  ASSERT_TRUE(p);
  // Only the zone's value is rewritten; the other parameter stays in place. A zone that can't be
  // resolved gives no line at all, rather than one with the unknown name.
  EXPECT_EQ(recurrence_line(p->properties[0]), "DTSTART;TZID=Europe/Berlin;X=1:20240101T090000");
  p->properties[0].parameters[0].value = "Nowhere/Else";
  EXPECT_EQ(recurrence_line(p->properties[0]), std::nullopt);
}

}  // namespace expand_test
}  // namespace zqv::mail::calendar
