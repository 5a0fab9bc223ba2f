#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-schedule/dispatch.hpp"
#include "zqv-schedule/store.hpp"
#include "zqv-schedule/tests/fixture.hpp"

namespace zqv::schedule {
namespace {

using fixture::kNow;
using fixture::utc;

using json::Value;

class ScheduleCall : public ::testing::Test {
 protected:
  // The reply, or the problem's code and detail.
  std::string call(std::string_view method, const Value& params) {
    auto answer = schedule_call_method(dir.path(), zone, method, params, kNow);
    if (!answer) {
      const Problem p = Problem::from_error(answer.error());
      return p.code + (p.detail ? ": " + *p.detail : "");
    }
    announced = answer->announce;
    return json::to_compact(answer->reply);
  }
  Value reply(std::string_view method, const Value& params) { return *json::parse(call(method, params)); }

  test::TempDir dir;
  const LocalZone& zone = utc();
  bool announced = false;
};

TEST_F(ScheduleCall, ParametersAreReadBeforeAnyWork) {
  struct Case {
    const char* method;
    Value params;
    std::string expected;
  } cases[] = {
      {"List", Value(), "badRequest: schedule method 'List' is not available"},
      {"cancel", Value::array({"x"}), "badRequest: missing parameter 'id'"},
      {"runNow", {{"id", ""}}, "badRequest: missing parameter 'id'"},
      {"occurrences",
       {{"fromMs", 1.7e12}, {"toMs", 2}},
       "badRequest: parameter 'fromMs': invalid type: floating point `1700000000000.0`, expected i64"},
      {"occurrences", {{"fromMs", 2}}, "badRequest: missing parameter 'toMs'"},
      {"saveTask", {{"task", {{"name", "x"}}}}, "badRequest: parameter 'task': missing field `schedule`"},
      {"setDefaults",
       {{"defaults", {{"mail", "yes"}}}},
       "badRequest: parameter 'defaults': invalid type: string \"yes\", expected a boolean"},
      {"pauseTask",
       {{"id", "t_none"}, {"paused", "no"}},
       "badRequest: parameter 'paused': invalid type: string \"no\", expected a boolean"},
      {"pauseTask", {{"id", "t_none"}}, "scheduleNotFound"},
      {"runNow", {{"id", "t_none"}}, "scheduleNotFound"},
      {"saveTask",
       {{"task", {{"schedule", {{"start", "tomorrow"}, {"repeat", {{"type", "once"}}}}}, {"prompt", "x"}}}},
       "scheduleBadTime"},
      {"saveTask",
       {{"task", {{"schedule", {{"start", "2026-12-16T09:58"}, {"repeat", {{"type", "once"}}}}}, {"prompt", "x"}}}},
       "schedulePast"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.method, c.params), c.expected) << c.method;
  EXPECT_FALSE(std::filesystem::exists(dir / "followups.json"));
}

TEST_F(ScheduleCall, TasksRunsAndTheirAnnouncements) {
  const Value saved =
      reply("saveTask", {{"task",
                          {{"prompt", "Read the news"},
                           {"schedule", {{"start", "2026-12-17 08:00:30"}, {"repeat", {{"type", "daily"}}}}}}}});
  EXPECT_TRUE(announced);
  const std::string id = saved["task"]["id"];
  EXPECT_EQ(saved["task"]["schedule"]["start"], "2026-12-17T08:00");
  EXPECT_EQ(saved["task"]["folder"], Value());

  const Value tasks = reply("tasks", Value());
  EXPECT_FALSE(announced);
  EXPECT_EQ(tasks["tasks"][0]["nextMs"], kNow + 22 * 3600000);

  EXPECT_EQ(reply("runNow", {{"id", id}})["run"]["manual"], true);
  EXPECT_EQ(call("runNow", {{"id", id}}), "scheduleRunning");
  EXPECT_EQ(reply("runs", {{"taskId", id}})["runs"].size(), 1u);
  EXPECT_EQ(reply("runs", {{"taskId", "t_other"}})["runs"].size(), 0u);

  const Value rows = reply("occurrences", {{"fromMs", kNow}, {"toMs", kNow + 2 * 86400000}});
  ASSERT_EQ(rows["occurrences"].size(), 3u);
  EXPECT_EQ(rows["occurrences"][0]["state"], "waiting");
  EXPECT_EQ(rows["occurrences"][1]["state"], "upcoming");
  EXPECT_EQ(rows["occurrences"][1]["blocked"], Value::array());

  EXPECT_EQ(call("pauseTask", {{"id", id}}), "{}");
  EXPECT_TRUE(announced);
  EXPECT_EQ(reply("tasks", Value())["tasks"][0]["nextMs"], Value());
  EXPECT_EQ(reply("runs", Value())["runs"].size(), 0u);  // the waiting run was cancelled

  EXPECT_EQ(call("cancel", {{"id", "f_none"}}), "{}");
  EXPECT_FALSE(announced);
  EXPECT_EQ(call("deleteTask", {{"id", "t_none"}}), "{}");
  EXPECT_TRUE(announced);
  EXPECT_EQ(call("markRead", {{"ids", Value::array()}}), "{}");
  EXPECT_TRUE(announced);
  EXPECT_EQ(call("setDefaults", {{"defaults", {{"mail", true}}}}), "{}");
  EXPECT_FALSE(announced);
  EXPECT_EQ(reply("defaults", Value())["defaults"]["mail"], true);
  EXPECT_EQ(reply("list", Value::array()), (Value{{"followups", Value::array()}}));
}

}  // namespace
}  // namespace zqv::schedule
