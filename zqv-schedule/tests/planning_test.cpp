/*
 * Checks the time arithmetic below the planner: reading local times, turning them into instants in
 * a zone, listing a schedule's occurrences in a window, and picking the next task. Most cases use
 * UTC and count from kNow, a Wednesday at 10:00, so expected values are sums of hours and days.
 * The Berlin and New York cases cover the days when the clock changes, where such sums don't hold,
 * and compare with fixed instants instead.
 */
#include <gtest/gtest.h>

#include "zqv-schedule/planning.hpp"
#include "zqv-schedule/tests/fixture.hpp"

namespace zqv::schedule {
namespace {

using fixture::kNow;
using fixture::utc;

// Instants from python3's zoneinfo.
constexpr std::int64_t kBerlin0328At0230 = 1774661400000;
constexpr std::int64_t kBerlin0329At0330 = 1774747800000;  // 02:30 doesn't exist that day
// 23 hours after the instant above, because the clock goes from 03:30 on one day back to 02:30 on
// the next.
constexpr std::int64_t kBerlin0330At0230 = 1774830600000;
// The second 02:30 of that night comes one hour later.
constexpr std::int64_t kBerlin1025At0230First = 1792888200000;  // still summer time
constexpr std::int64_t kNewYork0308At0330 = 1772955000000;

const LocalZone& berlin() {
  static const LocalZone zone = *LocalZone::named("Europe/Berlin");
  return zone;
}

Schedule schedule(std::string start, Repeat repeat) { return Schedule{std::move(start), std::move(repeat)}; }

TEST(LocalTime, ParsesTheFourFormsWhole) {
  EXPECT_TRUE(parse_local_datetime(" 2025-03-05 09:07:30 "));
  EXPECT_TRUE(parse_local_datetime("2025-03-05T09:07"));
  // A date needs a time, the day must exist in its month, 24:00 and minute 60 are out of range,
  // and a zone suffix isn't accepted because the zone is given separately.
  for (const char* bad :
       {"tomorrow", "2025-03-05", "2025-02-30T08:00", "2025-03-05T24:00", "2025-03-05T08:00Z", "2025-03-05T08:60", ""})
    EXPECT_FALSE(parse_local_datetime(bad)) << bad;
  // Seconds are cut off, not rounded: 09:07:30 gives 09:07.
  EXPECT_EQ(format_local_minute(*parse_local_datetime("2025-03-05 09:07:30")), "2025-03-05T09:07");
}

TEST(LocalTime, SkippedAndRepeatedHoursFollowTheZone) {
  auto at = [](const char* text) { return berlin().local_to_ms(*parse_local_datetime(text)); };
  // A time inside the skipped hour moves forward by the length of the gap, from 02:30 to 03:30. A
  // time that occurs twice, as in the next check, means its first occurrence.
  EXPECT_EQ(at("2026-03-29T02:30"), kBerlin0329At0330);
  EXPECT_EQ(at("2026-10-25T02:30"), kBerlin1025At0230First);
  const LocalZone ny = *LocalZone::named("America/New_York");
  EXPECT_EQ(ny.local_to_ms(*parse_local_datetime("2026-03-08T02:30")), kNewYork0308At0330);
  EXPECT_FALSE(LocalZone::named("Nowhere/Else"));
}

TEST(TimePlanning, DailyAcrossDaylightSavingChanges) {
  // Days are counted on the local clock, so the shift to 03:30 lasts one day and doesn't carry
  // over to the 30th. The window's end is exclusive, hence the + 1 to include the last instant.
  const auto spring = schedule_occurrences(berlin(), schedule("2026-03-01T02:30", Daily{}), kBerlin0328At0230,
                                           kBerlin0330At0230 + 1, 10);
  EXPECT_EQ(spring, (std::vector<std::int64_t>{kBerlin0328At0230, kBerlin0329At0330, kBerlin0330At0230}));
  // The window also covers the second 02:30, one hour after the first, yet the day gives a single
  // occurrence.
  const auto autumn = schedule_occurrences(berlin(), schedule("2026-10-01T02:30", Daily{}),
                                           kBerlin1025At0230First - kHourMs, kBerlin1025At0230First + 3 * kHourMs, 10);
  EXPECT_EQ(autumn, (std::vector<std::int64_t>{kBerlin1025At0230First}));
}

TEST(TimePlanning, OccurrencesOfEachRepeat) {
  const std::int64_t wed = kNow;
  struct Case {
    const char* what;
    Schedule schedule;
    std::int64_t from, to;
    // Most rows set this above the number of times expected, so there the window ends the list and
    // not the limit.
    std::size_t limit;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"once inside", schedule("2026-12-16T10:00", Once{}), wed, wed + 1, 5, {wed}},
      {"once before from", schedule("2026-12-16T10:00", Once{}), wed + 1, wed + kDayMs, 5, {}},
      {"from equals to", schedule("2026-12-16T10:00", Daily{}), wed, wed, 5, {}},
      {"limit 0", schedule("2026-12-16T10:00", Daily{}), wed, wed + kDayMs, 0, {}},
      {"limit 1", schedule("2026-12-16T10:00", Daily{}), wed, wed + 5 * kDayMs, 1, {wed}},
      {"unreadable start", schedule("soon", Daily{}), wed, wed + 5 * kDayMs, 5, {}},
      {"hourly every 0 is 1",
       schedule("2026-12-16T10:00", Hourly{0}),
       wed,
       wed + 3 * kHourMs,
       9,
       {wed, wed + kHourMs, wed + 2 * kHourMs}},
      {"hourly every 3 from 10 h later",
       schedule("2026-12-16T00:00", Hourly{3}),
       wed,
       wed + 4 * kHourMs,
       9,
       {wed + 2 * kHourMs}},
      {"weekdays skip the weekend",
       schedule("2026-12-16T10:00", Weekdays{}),
       wed,
       wed + 7 * kDayMs,
       9,
       {wed, wed + kDayMs, wed + 2 * kDayMs, wed + 5 * kDayMs, wed + 6 * kDayMs}},
      {"weekly empty is the start's weekday",
       schedule("2026-12-16T10:00", Weekly{}),
       wed,
       wed + 15 * kDayMs,
       9,
       {wed, wed + 7 * kDayMs, wed + 14 * kDayMs}},
      {"weekly SA SU from a Wednesday",
       schedule("2026-12-16T10:00", Weekly{{Day::sa, Day::su}}),
       wed,
       wed + 7 * kDayMs,
       9,
       {wed + 3 * kDayMs, wed + 4 * kDayMs}},
  };
  // Windows include `from` and exclude `to`, so the weekday row stops before the next Wednesday at
  // + 7 days. Hourly steps count from the start and not from the window: every 3 hours from
  // midnight gives 12:00, two hours after kNow, and the following 15:00 is outside.
  for (const Case& c : cases)
    EXPECT_EQ(schedule_occurrences(utc(), c.schedule, c.from, c.to, c.limit), c.expected) << c.what;
}

TEST(TimePlanning, NextOccurrenceAndNextTask) {
  const std::int64_t wed = kNow;
  EXPECT_EQ(next_occurrence(utc(), schedule("2026-12-16T10:00", Once{}), wed), wed);
  EXPECT_FALSE(next_occurrence(utc(), schedule("2026-12-16T10:00", Once{}), wed + 1));
  // From Wednesday the 16th the next Monday is the 21st, five days on.
  EXPECT_EQ(next_occurrence(utc(), schedule("2026-12-16T10:00", Weekly{{Day::mo}}), wed + 1), wed + 5 * kDayMs);
  // A day-based task that starts a month ahead still has its first time.
  EXPECT_EQ(next_occurrence(utc(), schedule("2027-01-20T10:00", Daily{}), wed), wed + 35 * kDayMs);

  Task a, b, paused;
  a.id = "a";
  a.schedule = schedule("2026-12-17T10:00", Daily{});
  b.id = "b";
  b.schedule = a.schedule;
  paused.id = "p";
  paused.paused = true;
  paused.schedule = schedule("2026-12-16T11:00", Once{});
  const std::vector<Task> tasks{paused, a, b};
  // The paused task would be first at 11:00 but is passed over. The other two are due at the same
  // instant, and the one earlier in the list wins.
  EXPECT_EQ(next_due_task(utc(), tasks, wed), (std::pair<std::string, std::int64_t>{"a", wed + kDayMs}));
  a.since_ms = wed + 2 * kDayMs;  // since counts too
  // A new vector is needed because `tasks` holds copies made before the change. Task a now starts
  // counting at + 2 days, so b at + 1 day is next.
  EXPECT_EQ(next_due_task(utc(), std::vector<Task>{a, b}, wed)->first, "b");
}

}  // namespace
}  // namespace zqv::schedule
