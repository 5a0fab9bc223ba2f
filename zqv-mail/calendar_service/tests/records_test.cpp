/*
 * Pins the exact JSON text of an event and of an events reply, and the rule by which a problem is
 * added once.
 */
#include <gtest/gtest.h>

#include "zqv-mail/calendar_service/records.hpp"

namespace zqv::mail {
namespace {

TEST(CalendarRecords, EventWritesLocationAsNullAndKeysSorted) {
  CalendarEvent e{"c|h|u|5", "acc:/cal/", "Lunch", 5, 6, false, std::nullopt};
  EXPECT_EQ(
      *json::write_compact(e),
      R"({"allDay":false,"calendarId":"acc:/cal/","endMs":6,"id":"c|h|u|5","location":null,"startMs":5,"title":"Lunch"})");
  // Details count in the comparison: "a" and "b" share a code yet both stay, and only the second
  // "a" is dropped.
  std::vector<Problem> problems;
  add_problem_once(problems, Problem("calendarRead").with_detail("a"));
  add_problem_once(problems, Problem("calendarRead").with_detail("b"));
  add_problem_once(problems, Problem("calendarRead").with_detail("a"));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[1].detail, "b");

  EventsReply reply{{}, true, {Problem("calendarRead").with_str_param("reason", "tooSlow").with_detail("h: slow")}};
  // Unlike an event's keys, a problem's aren't sorted: code, params, detail.
  EXPECT_EQ(*json::write_compact(reply),
            R"({"events":[],"incomplete":true,"problems":[{"code":"calendarRead","params":{"reason":"tooSlow"},)"
            R"("detail":"h: slow"}]})");
}

}  // namespace
}  // namespace zqv::mail
