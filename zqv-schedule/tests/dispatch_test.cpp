/*
 * Sends schedule method calls by name to schedule_call_method, on a temporary folder, in UTC and
 * with the clock held at kNow, so that planned times can be checked to the millisecond. The
 * fixture turns an answer into compact JSON and a failure into its code and detail, which lets one
 * string comparison cover both. It also keeps the answer's announce flag for the tests that follow
 * it. Calls within one test share the folder, so a later call sees what an earlier one stored, and
 * their order matters.
 */
#include <gtest/gtest.h>

#include <tuple>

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
    // A failed call returns before `announced` is set, so the flag still holds the value of the
    // last call that succeeded. Check it right after a call that is expected to succeed.
    if (!answer) {
      const Problem p = Problem::from_error(answer.error());
      return p.code + (p.detail ? ": " + *p.detail : "");
    }
    announced = answer->announce;
    return json::to_compact(answer->reply);
  }
  // For calls expected to succeed: a problem's text such as "scheduleRunning" isn't JSON, so there
  // would be no value to take from the parse.
  Value reply(std::string_view method, const Value& params) { return *json::parse(call(method, params)); }

  // The framework builds a new fixture object for each test, so no test finds another's tasks or
  // runs.
  test::TempDir dir;
  const LocalZone& zone = utc();
  bool announced = false;
};

TEST_F(ScheduleCall, ParametersAreReadBeforeAnyWork) {
  // A value of the wrong kind is reported in the same words as an absent one: the id 7 and the
  // empty id both read as missing. A time must also be a JSON integer, so 1.7e12 is turned down
  // although it is a whole number. For "schedulePast" the start is 09:58, two minutes before kNow.
  struct Case {
    const char* method;
    Value params;
    std::string expected;
  } cases[] = {
      {"List", Value(), "badRequest: schedule method 'List' is not available"},
      {"cancel", Value::array({"x"}), "badRequest: 'id' is missing"},
      {"runNow", {{"id", ""}}, "badRequest: 'id' is missing"},
      {"deleteTask", {{"id", 7}}, "badRequest: 'id' is missing"},
      {"pauseTask", Value(), "badRequest: 'id' is missing"},
      {"occurrences", {{"fromMs", 1.7e12}, {"toMs", 2}}, "badRequest: 'fromMs' and 'toMs' are missing"},
      {"occurrences", {{"fromMs", 2}}, "badRequest: 'fromMs' and 'toMs' are missing"},
      {"occurrences", {{"fromMs", "2"}, {"toMs", 3}}, "badRequest: 'fromMs' and 'toMs' are missing"},
      {"saveTask", Value(), "badRequest: the task can't be read: invalid type: null, expected an object"},
      {"saveTask", {{"task", nullptr}}, "badRequest: the task can't be read: invalid type: null, expected an object"},
      {"saveTask", {{"task", {{"name", "x"}}}}, "badRequest: the task can't be read: missing field `schedule`"},
      {"saveTask",
       {{"task",
         {{"kind", "later"}, {"name", nullptr}, {"schedule", {{"start", "2099-01-01T09:00"}, {"repeat", "daily"}}}}}},
       "badRequest: the task can't be read: field `kind`: unknown variant `later`, expected `remind` or `run`"},
      {"setDefaults", Value::object(),
       "badRequest: the defaults can't be read: invalid type: null, expected an object"},
      {"setDefaults",
       {{"defaults", nullptr}},
       "badRequest: the defaults can't be read: invalid type: null, expected an object"},
      {"setDefaults",
       {{"defaults", {{"mail", "yes"}}}},
       "badRequest: the defaults can't be read: field `mail`: invalid type: string \"yes\", expected a boolean"},
      // A task's runs start in its folder, which is absolute; an id the app made holds no control character.
      {"saveTask",
       {{"task",
         {{"prompt", "x"},
          {"schedule", {{"start", "2099-01-01T09:00"}, {"repeat", {{"type", "once"}}}}},
          {"folder", "../../../../etc"}}}},
       "badRequest: parameter 'task': 'folder' isn't an absolute path"},
      {"saveTask",
       {{"task",
         {{"prompt", "x"},
          {"schedule", {{"start", "2099-01-01T09:00"}, {"repeat", {{"type", "once"}}}}},
          {"folder", "notes"}}}},
       "badRequest: parameter 'task': 'folder' isn't an absolute path"},
      {"saveTask",
       {{"task",
         {{"prompt", "x"},
          {"schedule", {{"start", "2099-01-01T09:00"}, {"repeat", {{"type", "once"}}}}},
          {"folder", "/home/a\nb"}}}},
       "badRequest: parameter 'task': 'folder' holds a control character"},
      {"saveTask",
       {{"task",
         {{"prompt", "x"},
          {"schedule", {{"start", "2099-01-01T09:00"}, {"repeat", {{"type", "once"}}}}},
          {"madeIn", "th\x1b[2J"}}}},
       "badRequest: parameter 'task': 'madeIn' holds a control character"},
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
  // A transaction writes the file when its change returns true, so its absence shows that none of
  // the refused calls saved anything.
  EXPECT_FALSE(std::filesystem::exists(dir / "followups.json"));
}

// A value of another kind than these take means their default, never a refusal.
TEST_F(ScheduleCall, LooseParametersFallBackToTheirDefaults) {
  const Value saved =
      reply("saveTask", {{"task",
                          {{"prompt", "Water the plants"},
                           {"schedule", {{"start", "2026-12-17 08:00"}, {"repeat", {{"type", "daily"}}}}}}}});
  const std::string id = saved["task"]["id"];
  const auto paused = [&] { return reply("tasks", Value())["tasks"][0]["nextMs"].is_null(); };
  // The `false` entries put the task back to unpaused, so each loose value has to pause it again
  // by itself. Without them a value that was ignored would pass, because the task would still be
  // paused from the step before.
  const std::pair<Value, bool> pauses[] = {
      {"no", true}, {false, false}, {0, true}, {false, false}, {nullptr, true},
  };
  for (const auto& [value, expected] : pauses) {
    EXPECT_EQ(call("pauseTask", {{"id", id}, {"paused", value}}), "{}") << value;
    EXPECT_EQ(paused(), expected) << value;
  }
  // The last step above left the task paused, so this also shows that a paused task can be run by
  // hand.
  ASSERT_EQ(reply("runNow", {{"id", id}})["run"]["manual"], true);
  // The number 5 is dropped as a filter and the run by hand is found, while an empty string below
  // is a real filter that matches no task.
  EXPECT_EQ(reply("runs", {{"taskId", 5}})["runs"].size(), 1u) << "no filter";
  EXPECT_EQ(reply("runs", {{"taskId", ""}})["runs"].size(), 0u) << "the empty string filters";
  EXPECT_EQ(reply("list", {{"threadId", true}}), (Value{{"followups", Value::array()}}));
  // Neither an item that isn't a string nor an id that no notice has makes the call fail.
  EXPECT_EQ(call("markRead", {{"ids", Value::array({5, "n_none"})}}), "{}");
  EXPECT_EQ(call("markRead", {{"ids", "n_none"}}), "{}") << "not a list: every notice";
}

TEST_F(ScheduleCall, TasksRunsAndTheirAnnouncements) {
  const Value saved =
      reply("saveTask", {{"task",
                          {{"prompt", "Read the news"},
                           {"schedule", {{"start", "2026-12-17 08:00:30"}, {"repeat", {{"type", "daily"}}}}}}}});
  EXPECT_TRUE(announced);
  const std::string id = saved["task"]["id"];
  // The start is stored in its minute form: the space becomes "T" and the 30 seconds are dropped.
  EXPECT_EQ(saved["task"]["schedule"]["start"], "2026-12-17T08:00");
  EXPECT_EQ(saved["task"]["folder"], Value());

  const Value tasks = reply("tasks", Value());
  EXPECT_FALSE(announced);
  // From 10:00 on the 16th to 08:00 on the 17th is 22 hours.
  EXPECT_EQ(tasks["tasks"][0]["nextMs"], kNow + 22 * 3600000);

  EXPECT_EQ(reply("runNow", {{"id", id}})["run"]["manual"], true);
  // Nothing in this test carries runs out, so the first run is still waiting, and a waiting run is
  // enough to refuse a second.
  EXPECT_EQ(call("runNow", {{"id", id}}), "scheduleRunning");
  EXPECT_EQ(reply("runs", {{"taskId", id}})["runs"].size(), 1u);
  EXPECT_EQ(reply("runs", {{"taskId", "t_other"}})["runs"].size(), 0u);

  // Two days from kNow hold the waiting run by hand and the daily times at 22 and 46 hours, which
  // makes three rows. The next daily time, at 70 hours, lies outside.
  const Value rows = reply("occurrences", {{"fromMs", kNow}, {"toMs", kNow + 2 * 86400000}});
  ASSERT_EQ(rows["occurrences"].size(), 3u);
  EXPECT_EQ(rows["occurrences"][0]["state"], "waiting");
  EXPECT_EQ(rows["occurrences"][1]["state"], "upcoming");
  EXPECT_EQ(rows["occurrences"][1]["blocked"], Value::array());

  EXPECT_EQ(call("pauseTask", {{"id", id}}), "{}");
  EXPECT_TRUE(announced);
  EXPECT_EQ(reply("tasks", Value())["tasks"][0]["nextMs"], Value());
  EXPECT_EQ(reply("runs", Value())["runs"].size(), 0u);  // the waiting run was cancelled

  // Unknown ids are accepted here, unlike in pauseTask and runNow. The flag doesn't say whether
  // something changed: deleting an unknown task announces, while setting the defaults doesn't,
  // although the new value is stored.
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

  // A name, given or taken from the prompt, is one line without control characters.
  const Value start = {{"start", "2026-12-17T08:00"}, {"repeat", {{"type", "daily"}}}};
  // A run of control characters and blanks becomes one space, and the ends are trimmed: in the
  // second row the bell and the blank after it give a single space, and the leading escape
  // disappears. The printable rest of an escape sequence, such as "[2J", stays. An empty name
  // falls back to the prompt.
  for (const auto& [name, prompt, expected] :
       {std::tuple{" Morning\x1b[2J\tnews\r\n", "Go", "Morning [2J news"},
        std::tuple{"", "\x1b]0;title\x07 Read\x1b[0m it", "]0;title Read [0m it"}}) {
    const Value named = reply("saveTask", {{"task", {{"name", name}, {"prompt", prompt}, {"schedule", start}}}});
    EXPECT_EQ(named["task"]["name"], expected) << name << prompt;
  }
}

}  // namespace
}  // namespace zqv::schedule
