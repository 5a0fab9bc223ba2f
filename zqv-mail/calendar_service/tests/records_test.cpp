#include <gtest/gtest.h>

#include "zqv-mail/calendar_service/detail/records.hpp"

namespace zqv::mail {
namespace {

TEST(CalendarRecords, EventWritesLocationAsNullAndKeysSorted) {
  CalendarEvent e{"c|h|u|5", "acc:/cal/", "Lunch", 5, 6, false, std::nullopt};
  EXPECT_EQ(
      *json::write_compact(e),
      R"({"allDay":false,"calendarId":"acc:/cal/","endMs":6,"id":"c|h|u|5","location":null,"startMs":5,"title":"Lunch"})");
  std::vector<std::string> problems;
  add_problem_once(problems, "a");
  add_problem_once(problems, "b");
  add_problem_once(problems, "a");
  EXPECT_EQ(problems, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zqv::mail
