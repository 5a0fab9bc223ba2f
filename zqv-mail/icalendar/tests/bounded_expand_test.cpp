#include "zqv-mail/icalendar/bounded_expand.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zqv::mail::calendar {
namespace {

using namespace std::chrono_literals;

// 2024-03-25T00:00:00Z and four days later.
constexpr std::int64_t kFrom = 1'711'324'800;
constexpr std::int64_t kTo = kFrom + 4 * 86'400;

std::string object(std::string_view event_lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + std::string(event_lines) +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// One call of libical's iterator steps second by second to the next Monday
// that is a 29th of February: from 2024, twenty years of seconds.
const std::string kLooping = object(
    "UID:loop\r\nDTSTART:20240325T090000Z\r\n"
    "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO\r\n");

// The processes this one has started and not yet reaped.
std::size_t child_processes() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (std::string pid; in >> pid;) ++n;
  }
  return n;
}

const Zone& utc() {
  static const Zone z = *zone_for_tzid("UTC");
  return z;
}

TEST(BoundedExpand, ARuleTheEngineCantFinishIsStoppedAtTheDeadline) {
  const std::size_t before = child_processes();
  const auto started = std::chrono::steady_clock::now();
  const BoundedExpansion stopped = expand_events_bounded(kLooping, kFrom, kTo, utc(), ExpandBudget{1'000'000, 300ms});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms + kChildGrace + 2s);
  ASSERT_TRUE(std::holds_alternative<ExpandStopped>(stopped));
  EXPECT_EQ(std::get<ExpandStopped>(stopped).reason, kRulesTookTooLong);
  EXPECT_EQ(child_processes(), before);
}

// The reading's deadline for rule work cuts an object's own budget, child
// included, and once it has passed no rule is worked out at all; objects
// without a rule never use it.
TEST(BoundedExpand, TheReadingsRuleDeadlineCutsTheBudget) {
  const std::size_t before = child_processes();
  const auto started = std::chrono::steady_clock::now();
  const BoundedExpansion cut = expand_events_bounded(kLooping, kFrom, kTo, utc(), {}, started + 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  ASSERT_TRUE(std::holds_alternative<ExpandStopped>(cut));
  EXPECT_EQ(std::get<ExpandStopped>(cut).reason, kRulesTookTooLong);

  const auto past = std::chrono::steady_clock::now() - 1ms;
  const std::string daily = object("UID:d\r\nDTSTART:20240325T093000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\n");
  ASSERT_TRUE(std::holds_alternative<ExpandStopped>(expand_events_bounded(daily, kFrom, kTo, utc(), {}, past)));
  const std::string single = object("UID:s\r\nDTSTART:20240326T110000Z\r\n");
  EXPECT_EQ(std::get<Expanded>(expand_events_bounded(single, kFrom, kTo, utc(), {}, past)).events.size(), 1u);
  EXPECT_EQ(child_processes(), before);
}

// A share stops the child, not the rules: a rule that finishes within it
// answers as with the whole budget, a looping one is stopped at the share.
TEST(BoundedExpand, AShareStopsTheChildOnly) {
  const std::string daily = object("UID:d\r\nDTSTART:20240325T093000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\n");
  const BoundedExpansion whole = expand_events_bounded(daily, kFrom, kTo, utc());
  const auto unbounded = std::chrono::steady_clock::time_point::max();
  const BoundedExpansion shared = expand_events_bounded(daily, kFrom, kTo, utc(), {}, unbounded, 1s);
  ASSERT_TRUE(std::holds_alternative<Expanded>(shared));
  EXPECT_EQ(std::get<Expanded>(shared).events, std::get<Expanded>(whole).events);

  const auto started = std::chrono::steady_clock::now();
  const BoundedExpansion stopped = expand_events_bounded(kLooping, kFrom, kTo, utc(), {}, unbounded, 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  ASSERT_TRUE(std::holds_alternative<ExpandStopped>(stopped));
  EXPECT_EQ(std::get<ExpandStopped>(stopped).reason, kRulesTookTooLong);
}

TEST(BoundedExpand, GivesWhatTheExpansionGives) {
  const std::string daily = object(
      "UID:d\r\nSUMMARY:Standup\r\nLOCATION:Room\r\nDTSTART:20240325T093000Z\r\n"
      "DURATION:PT15M\r\nRRULE:FREQ=DAILY;COUNT=3\r\n");
  const std::string single = object("UID:s\r\nDTSTART:20240326T110000Z\r\n");
  const std::string damaged = object("UID:x\r\nBEGIN:VALARM\r\nBEGIN:X\r\nBEGIN:X\r\nBEGIN:X\r\nBEGIN:X\r\n");
  const std::string too_much = object("UID:m\r\nDTSTART:20240325T000000Z\r\nRRULE:FREQ=MINUTELY\r\n");
  for (const std::string& text : {daily, single, damaged, too_much}) {
    SCOPED_TRACE(text);
    const ExpandBudget budget{100, 2s};
    const auto direct = expand_events(text, kFrom, kTo, utc(), budget);
    const BoundedExpansion bounded = expand_events_bounded(text, kFrom, kTo, utc(), budget);
    if (const auto* error = std::get_if<std::string>(&direct)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(bounded));
      EXPECT_EQ(std::get<std::string>(bounded), *error);
    } else {
      ASSERT_TRUE(std::holds_alternative<Expanded>(bounded));
      EXPECT_EQ(std::get<Expanded>(bounded).events, std::get<Expanded>(direct).events);
      EXPECT_EQ(std::get<Expanded>(bounded).skipped, std::get<Expanded>(direct).skipped);
    }
  }
  EXPECT_EQ(std::get<Expanded>(expand_events_bounded(daily, kFrom, kTo, utc())).events.size(), 3u);
  EXPECT_TRUE(uses_rule_engine(daily));
  EXPECT_FALSE(uses_rule_engine(single));
  EXPECT_FALSE(uses_rule_engine(damaged));
  // A rule folded across lines is still a rule.
  EXPECT_TRUE(uses_rule_engine(object("UID:f\r\nDTSTART:20240325T000000Z\r\nRR\r\n ULE:FREQ=DAILY\r\n")));
}

}  // namespace
}  // namespace zqv::mail::calendar
