/*
 * Checks how time zones, dates and invitations are read from calendar text. The first tests take
 * the pieces alone: names to zones, wall times to instants, and digits to seconds. The ParseInvite
 * tests then wrap event lines with ics, pass them to parse_invite_ics and check the fields of the
 * Invite. Expected times come from utc, and from local_zone where a start names no zone, so they
 * hold whatever zone the machine uses.
 */
#include <gtest/gtest.h>

#include <string>

#include "zqv-mail/icalendar/invite.hpp"
#include "zqv-mail/icalendar/zones.hpp"

namespace zqv::mail::calendar {
namespace invite_test {

// Gives seconds for a civil time without any offset, so the result serves both as a UTC instant
// and as the wall time that resolve takes. The fields must form a real date, as the optional is
// dereferenced unchecked.
std::int64_t utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0) {
  return *civil_seconds(y, mo, d, h, mi, 0);
}

TEST(ZoneForTzid, IanaAndWindowsNames) {
  struct Case {
    const char* tzid;
    const char* zone;  // nullptr: unknown; empty: known, name not checked
  } cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {"  \"America/New_York\"  ", "America/New_York"},
      {"europe/berlin", nullptr},
      {"W. Europe Standard Time", "Europe/Berlin"},
      {"Coordinated Universal Time", "UTC"},
      {"FLE Standard Time", ""},  // Europe/Kiev, a link to Europe/Kyiv in newer data
      {"w. europe standard time", nullptr},
      {"(UTC+01:00) Amsterdam, Berlin, Bern, Rome", nullptr},
      {"", nullptr},
  };
  // Blanks and quotes around a name are dropped, but case matters for IANA and Windows names
  // alike.
  for (const Case& c : cases) {
    auto zone = zone_for_tzid(c.tzid);
    if (c.zone == nullptr) {
      EXPECT_FALSE(zone) << c.tzid;
    } else {
      ASSERT_TRUE(zone) << c.tzid;
      if (*c.zone != 0) {
        EXPECT_EQ(zone->name(), c.zone) << c.tzid;
      }
    }
  }
  ASSERT_EQ(windows_zone_names().size(), 37U);
  for (const WindowsZoneName& row : windows_zone_names()) EXPECT_TRUE(zone_for_tzid(row.windows)) << row.windows;
}

TEST(ZoneForTzid, ResolvesSkippedAndRepeatedHours) {
  const Zone berlin = *zone_for_tzid("W. Europe Standard Time");
  // Noon in July is two hours ahead of UTC, hence 10:00Z. A skipped wall time has no instant and a
  // repeated one has two, the earlier first, so callers have to check for empty before using
  // front().
  EXPECT_EQ(berlin.resolve(utc(2024, 7, 1, 12)), std::vector<std::int64_t>{utc(2024, 7, 1, 10)});
  EXPECT_TRUE(berlin.resolve(utc(2024, 3, 31, 2, 30)).empty());
  EXPECT_EQ(berlin.resolve(utc(2024, 10, 27, 2, 30)),
            (std::vector<std::int64_t>{utc(2024, 10, 27, 0, 30), utc(2024, 10, 27, 1, 30)}));
}

TEST(IcsTimes, ReadsOnlyWholeForms) {
  EXPECT_EQ(read_ics_date("20240310"), utc(2024, 3, 10));
  EXPECT_EQ(read_ics_date_time("20240310T123456"), utc(2024, 3, 10, 12, 34) + 56);
  // Length alone isn't enough: 30 February and month 13 have eight digits and are still refused.
  for (const char* bad : {"2024031", "202403100", "20240230", "2024-03-1", "20241301"})
    EXPECT_FALSE(read_ics_date(bad)) << bad;
  for (const char* bad : {"20240310T1234", "20240310 123456", "20240310T250000", "20240310T12345x"})
    EXPECT_FALSE(read_ics_date_time(bad)) << bad;
}

// The nl argument ends only the wrapping lines; head and event have to bring their own line ends.
std::string ics(const std::string& head, const std::string& event, const std::string& nl = "\r\n") {
  std::string out = "BEGIN:VCALENDAR" + nl + head;
  out += "BEGIN:VEVENT" + nl + event + "END:VEVENT" + nl + "END:VCALENDAR" + nl;
  return out;
}

TEST(ParseInvite, LineEndsAndFolding) {
  for (const char* nl : {"\r\n", "\n", "\r"}) {
    const std::string n = nl;
    // The fold is CRLF whichever line end the rest uses, so mixed ends have to work too. Unfolding
    // removes one of the two blanks and the other separates the words. The escaped newline becomes
    // a space, as a summary holds no control characters.
    auto invite = parse_invite_ics(
        ics("METHOD:REQUEST" + n, "SUMMARY:Team\r\n  sync\\nweekly" + n + "DTSTART:20240310T090000Z" + n, n));
    ASSERT_TRUE(invite) << nl;
    EXPECT_EQ(invite->summary, "Team sync weekly");
    EXPECT_EQ(invite->start, utc(2024, 3, 10, 9));
    EXPECT_FALSE(invite->all_day);
    EXPECT_TRUE(invite->answerable);
    EXPECT_FALSE(invite->repeats);
  }
  auto escapes = parse_invite_ics(ics("", "SUMMARY:a\\, b\\; c\\\\d\\Ne\n"));
  ASSERT_TRUE(escapes);
  EXPECT_EQ(escapes->summary, "a, b; c\\d e");
}

TEST(ParseInvite, MethodDecidesAnswerable) {
  const std::string event = "SUMMARY:Plan\nDTSTART:20240310T090000Z\nRRULE:FREQ=WEEKLY\n";
  struct Case {
    std::string head;
    // The value is trimmed and compared without regard to case, as the reply row shows, and of two
    // METHOD lines the later one counts.
    bool answerable;
  } cases[] = {
      {"", true},
      {"METHOD:REQUEST\n", true},
      {"METHOD:publish\n", true},
      {"METHOD:CANCEL\n", false},
      {"METHOD: reply \n", false},
      {"METHOD:COUNTER\n", false},
      {"METHOD:DECLINECOUNTER\n", false},
      {"METHOD:CANCEL\nMETHOD:REQUEST\n", true},
  };
  for (const Case& c : cases) {
    auto invite = parse_invite_ics(ics(c.head, event));
    ASSERT_TRUE(invite) << c.head;
    EXPECT_EQ(invite->answerable, c.answerable) << c.head;
    // An invitation that can't be answered loses its start even though DTSTART is readable; title
    // and repetition stay.
    EXPECT_EQ(invite->start.has_value(), c.answerable) << c.head;
    EXPECT_TRUE(invite->repeats);
    EXPECT_EQ(invite->summary, "Plan");
  }
}

TEST(ParseInvite, StartForms) {
  const Zone& local = local_zone();
  // Calling front() requires that this midnight exists in the machine's zone.
  const std::int64_t local_midnight = local.resolve(utc(2024, 3, 10)).front();
  struct Case {
    std::string line;
    std::optional<std::int64_t> start;
    bool all_day;
  } cases[] = {
      {"DTSTART;VALUE=DATE:20240310", local_midnight, true},
      {"DTSTART;value=\"Date\":20240310", local_midnight, true},
      {"DTSTART:20240310", local_midnight, true},
      {"DTSTART;TZID=W. Europe Standard Time:20240310T090000", utc(2024, 3, 10, 8), false},
      {"DTSTART;TZID=\"Europe/Berlin\":20241027T023000", utc(2024, 10, 27, 0, 30), false},
      {"DTSTART;TZID=Europe/Berlin:20240331T023000", std::nullopt, false},
      {"DTSTART;TZID=Mars/Olympus:20240310T090000", std::nullopt, false},
      {"DTSTART:20240310T090000", local.resolve(utc(2024, 3, 10, 9)).front(), false},
      {"DTSTART;TZID=Asia/Tokyo:20240310T090000Z", utc(2024, 3, 10, 9), false},
      {"DTSTART:tomorrow", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The SUMMARY keeps the invitation present when the start can't be read; without it the result
    // would be none.
    auto invite = parse_invite_ics(ics("", "SUMMARY:x\n" + c.line + "\n"));
    ASSERT_TRUE(invite) << c.line;
    EXPECT_EQ(invite->start, c.start) << c.line;
    EXPECT_EQ(invite->all_day, c.all_day) << c.line;
  }
  // An unreadable start leaves room for a later DTSTART.
  auto second = parse_invite_ics(ics("", "DTSTART:junk\nDTSTART:20240310T090000Z\n"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->start, utc(2024, 3, 10, 9));
  EXPECT_EQ(second->summary, "");
}

TEST(ParseInvite, SummaryAndScope) {
  // An empty SUMMARY leaves room for the next one, which is cut from 250 to 200 characters.
  auto long_one = parse_invite_ics(ics("", "SUMMARY:\nSUMMARY:" + std::string(250, 'a') + "\n"));
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->summary, std::string(200, 'a'));
  // The literal is split because a hex escape takes in any hex digits that follow, here the c and
  // the d. U+0085 is two bytes in UTF-8 and both have to go.
  auto controls = parse_invite_ics(ics("",
                                       "SUMMARY:a\tb\x7f"
                                       "c\xc2\x85"
                                       "d\n"));
  ASSERT_TRUE(controls);
  EXPECT_EQ(controls->summary, "abcd");

  EXPECT_FALSE(parse_invite_ics(ics("", "LOCATION:room\nDTSTART:nope\n")));
  EXPECT_FALSE(parse_invite_ics("BEGIN:VCALENDAR\nSUMMARY:x\nDTSTART:20240310T090000Z\nEND:VCALENDAR\n"));
  EXPECT_FALSE(parse_invite_ics(""));

  const std::string two =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nLOCATION:a\nEND:VEVENT\n"
      "BEGIN:VEVENT\nSUMMARY:second\nDTSTART:20240310T090000Z\nEND:VEVENT\nEND:VCALENDAR\n";
  // Only the first event is considered: it has neither title nor start, and the complete second
  // one doesn't stand in for it.
  EXPECT_FALSE(parse_invite_ics(two));
  // An alarm's lines are read as the event's own.
  auto alarm = parse_invite_ics(ics("", "BEGIN:VALARM\nSUMMARY:ring\nEND:VALARM\nSUMMARY:meet\n"));
  ASSERT_TRUE(alarm);
  // The first non-empty SUMMARY is kept, and the alarm's comes before the event's.
  EXPECT_EQ(alarm->summary, "ring");
}

}  // namespace invite_test
}  // namespace zqv::mail::calendar
