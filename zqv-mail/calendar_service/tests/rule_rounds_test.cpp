/*
 * Checks how rule time is shared out among objects on the first go, and how an object is named
 * when its rules were not worked out.
 */
#include "zqv-mail/calendar_service/detail/rule_rounds.hpp"

#include <gtest/gtest.h>

namespace zqv::mail::calendar {
namespace {

using namespace std::chrono_literals;

TEST(RuleRounds, TheFirstShareIsAnEvenPartWithinItsBounds) {
  struct Case {
    std::chrono::steady_clock::duration left;
    std::size_t objects;
    std::chrono::milliseconds share;
  };
  // The division drops the remainder, then the bounds apply: 20,000 / 34 is 588, cut to 500; 9,000
  // / 34 is 264; 1,000 / 100 is 10, raised to 100. No objects must give the ceiling, not a
  // division by zero.
  const Case cases[] = {
      {20s, 34, 500ms},  // the ceiling
      {9s, 34, 264ms},   // an even part
      {1s, 100, 100ms},  // the floor
      {-1s, 3, 100ms},   // nothing left: the floor, which the deadline cuts in turn
      {9s, 0, 500ms},
  };
  for (const Case& c : cases) EXPECT_EQ(first_share(c.left, c.objects, 100ms, 500ms), c.share) << c.objects;
}

TEST(RuleRounds, AnObjectIsNamedByItsFirstEventsTitle) {
  const std::string titled =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Board\\, weekly\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Other\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // The escaped comma is unescaped, and the second event's title is ignored.
  EXPECT_EQ(object_name(titled, "/cal/work/board.ics"), "Board, weekly");
  const std::string untitled = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  EXPECT_EQ(object_name(untitled, "/cal/work/board.ics"), "board.ics");
  // Text that can't be read as a calendar falls back to the path too, with the trailing slash
  // ignored.
  EXPECT_EQ(object_name("not a calendar", "/cal/work/x.ics/"), "x.ics");
}

}  // namespace
}  // namespace zqv::mail::calendar
