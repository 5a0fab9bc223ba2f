#include "zqv-mail/icalendar/detail/fixed_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zqv-mail/icalendar/zones.hpp"

namespace zqv::mail::calendar {
namespace fixed_steps_test {

std::int64_t wall_of(const icaltimetype& t) {
  return *civil_seconds(t.year, unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                        unsigned(t.second));
}

struct Rule {
  const char* rule;
  const char* start;  // floating, as libical reads DTSTART
};

constexpr std::size_t kCompared = 3'000;

// Every wall time of the rule as libical's iterator gives it, up to kCompared.
std::vector<std::int64_t> iterated(const icalrecurrencetype& recur, const icaltimetype& start) {
  std::vector<std::int64_t> out;
  icalrecur_iterator* it = icalrecur_iterator_new(recur, start);
  if (it == nullptr) return out;
  for (icaltimetype t; out.size() < kCompared && !icaltime_is_null_time(t = icalrecur_iterator_next(it));)
    out.push_back(wall_of(t));
  icalrecur_iterator_free(it);
  return out;
}

TEST(FixedSteps, StepsAsLibicalsIteratorDoes) {
  const Rule rules[] = {
      {"FREQ=SECONDLY;INTERVAL=45;COUNT=200", "20241231T235500"},
      {"FREQ=MINUTELY;INTERVAL=90;COUNT=50", "20240229T230000"},
      {"FREQ=HOURLY;INTERVAL=7;COUNT=60", "20240310T013000"},
      {"FREQ=DAILY;COUNT=40", "20240315T093000"},
      {"FREQ=DAILY;INTERVAL=1000", "20000101T000000"},                 // ends in the iterator's last year
      {"FREQ=WEEKLY;UNTIL=20240229T093000", "20240201T093000"},        // UNTIL itself is one
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU;COUNT=30", "20240103T080000"},  // the week's start changes nothing
      {"FREQ=MONTHLY;COUNT=30", "20240128T120000"},
      {"FREQ=MONTHLY;INTERVAL=5;UNTIL=20300101T000000", "20240101T000000"},
      {"FREQ=YEARLY", "25000101T000000"},
      {"FREQ=YEARLY;INTERVAL=400", "20240228T000000"},
      {"FREQ=YEARLY;INTERVAL=30000", "20240101T000000"},  // the second would be the year 32024
      {"FREQ=DAILY;COUNT=3", "15830101T000000"},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(std::string(r.rule) + " from " + r.start);
    const icalrecurrencetype recur = icalrecurrencetype_from_string(r.rule);
    const icaltimetype start = icaltime_from_string(r.start);
    std::optional<FixedSteps> steps = FixedSteps::of(recur, wall_of(start));
    ASSERT_TRUE(steps);
    std::vector<std::int64_t> stepped;
    for (auto wall = steps->next(); wall && stepped.size() < kCompared; wall = steps->next()) stepped.push_back(*wall);
    const std::vector<std::int64_t> expected = iterated(recur, start);
    EXPECT_GT(expected.size(), 0u);
    EXPECT_EQ(stepped, expected);
    if (stepped.size() < kCompared) {
      EXPECT_FALSE(steps->next());  // an end stays an end
    }
  }
}

TEST(FixedSteps, LeavesOtherRulesToTheIterator) {
  const Rule rules[] = {
      {"FREQ=WEEKLY;BYDAY=MO,WE", "20240101T090000"},
      {"FREQ=MONTHLY;BYSETPOS=1;BYDAY=MO", "20240101T090000"},
      {"FREQ=DAILY;BYHOUR=9,17", "20240101T090000"},
      {"FREQ=MONTHLY", "20240131T090000"},  // months without a 31st are skipped
      {"FREQ=YEARLY", "20240229T090000"},
      {"FREQ=DAILY;UNTIL=20240301", "20240225T100000"},          // a date UNTIL
      {"FREQ=DAILY;UNTIL=20240301T000000Z", "20240225T100000"},  // a UTC UNTIL
      {"FREQ=DAILY;COUNT=6", "15821002T000000"},                 // the calendar turns Julian before 1583
      {"FREQ=YEARLY", "25830101T000000"},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(std::string(r.rule) + " from " + r.start);
    EXPECT_FALSE(FixedSteps::of(icalrecurrencetype_from_string(r.rule), wall_of(icaltime_from_string(r.start))));
  }
}

}  // namespace fixed_steps_test
}  // namespace zqv::mail::calendar
