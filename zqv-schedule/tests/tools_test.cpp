/*
 * Calls the follow-up tools by name with JSON arguments, then checks the reply text, the
 * structured data and the stored document. Each call gets a fixed clock and zone, a conversation
 * with an optional turn, and a scripted asker that answers for the person when a repeating task
 * needs permissions. The clock reads 10:00 UTC on 16 December 2026, and the expected times are
 * counted from it. State passes from one call to the next through the file on disk.
 */
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mcp/tests/scripted_asker.hpp"
#include "zqv-schedule/detail/operations.hpp"
#include "zqv-schedule/detail/tools.hpp"
#include "zqv-schedule/scheduler_ops.hpp"
#include "zqv-schedule/tests/fixture.hpp"

namespace zqv::schedule {
namespace {

using fixture::kNow;
using fixture::utc;

using json::Value;

using mcp::testing::ScriptedAsker;

class FollowupTools : public ::testing::Test {
 protected:
  // Speaks for conversation th, without a turn unless one is given. Tests that need another
  // conversation, or none, build the context themselves.
  FollowupReply call(std::string_view name, const Value& arguments, std::int64_t now = kNow,
                     std::optional<std::string> turn = std::nullopt) {
    const ToolContext ctx{{dir.path()}, &zone, now};
    return call_followup_tool(ctx, CallTurn{"th", std::move(turn)}, name, arguments, asker);
  }
  FollowupReply schedule(const Value& arguments, std::optional<std::string> turn = std::nullopt) {
    return call("schedule_followup", arguments, kNow, std::move(turn));
  }
  // Reads the file anew at each call, so a Doc kept in a variable is a snapshot that later tool
  // calls don't change.
  Doc doc() const { return load_followups({dir.path()}); }

  test::TempDir dir;
  const LocalZone& zone = utc();
  ScriptedAsker asker;
};

TEST_F(FollowupTools, RefusalsComeInTheirOrder) {
  const ToolContext ctx{{dir.path()}, &zone, kNow};
  // Both the conversation and the tool name are wrong here, and the missing conversation is
  // reported first.
  EXPECT_EQ(call_followup_tool(ctx, CallTurn{}, "nope", Value(), asker).text,
            "I can't tell which conversation this is, so I can't schedule anything here.");
  EXPECT_EQ(call("nope", Value()).text, "There is no tool called nope.");
  // Limits apply to the minutes as given, before rounding: 10080.2 would round to 10080, exactly a
  // week, yet is refused. A clock time needs a margin: 10:00:29 is 29 seconds ahead and counts as
  // passed, while the next test accepts 10:00:31. Kind is matched exactly, but repeat is put in
  // lower case first, hence monthly in the message. In the last case the time 8 is good, so the
  // complaint moves on to the day.
  struct Case {
    Value arguments;
    std::string text;
  } cases[] = {
      {{{"kind", "Remind"}}, "kind must be \"remind\" or \"check\", not \"Remind\"."},
      {{{"kind", "check"}, {"note", "   "}}, "A check needs a note saying what to look at."},
      {{{"note", "x"}}, "Say when: give minutes_from_now, or at."},
      {{{"note", "x"}, {"minutes_from_now", true}}, "Say when: give minutes_from_now, or at."},
      {{{"note", "x"}, {"minutes_from_now", 0.5}},
       "minutes_from_now must be at least 1. Ask the person for a later time."},
      {{{"note", "x"}, {"minutes_from_now", 10080.2}}, "I can only schedule up to a week ahead."},
      {{{"note", "x"}, {"at", "2026-12-16 10:00:29"}},
       "That time has already passed. Ask the person what time they mean."},
      {{{"note", "x"}, {"at", "2026-12-23T10:00:00.001Z"}}, "I can only schedule up to a week ahead."},
      {{{"note", "x"}, {"at", "soon"}},
       "I couldn't read that time. Use the person's local date and time like 2026-10-19 15:30, or give "
       "minutes_from_now."},
      {{{"note", "x"}, {"repeat", "Monthly"}}, "repeat must be hourly, daily, weekdays or weekly, not \"monthly\"."},
      {{{"note", "x"}, {"repeat", "daily"}, {"time", "8am"}},
       "Say what time of day: give time, like 08:00. If the person didn't say, ask them."},
      {{{"note", "x"}, {"repeat", "daily"}, {"time", "24:00"}},
       "Say what time of day: give time, like 08:00. If the person didn't say, ask them."},
      {{{"note", "x"}, {"repeat", "weekly"}, {"time", "8"}, {"day", "mo"}},
       "Say which day of the week: give day, like monday. If the person didn't say, ask them."},
  };
  for (const Case& c : cases) {
    const FollowupReply r = schedule(c.arguments);
    EXPECT_TRUE(r.is_error) << c.text;
    EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(r.structured);
  }
  EXPECT_EQ(doc(), Doc{});
}

TEST_F(FollowupTools, OneTimeFollowupsAreStoredOnceWithTheirTime) {
  // Minutes are rounded to whole ones: 1.4 gives 1, or 60000 ms, and 2.5 gives 3. A number as text
  // may have spaces around it. A clock time keeps its seconds, and 12:30 at +02:00 is 10:30 UTC,
  // 30 minutes from now.
  struct Case {
    Value when;
    std::int64_t due;
  } cases[] = {
      {{{"minutes_from_now", 1.4}}, kNow + 60000},     {{{"minutes_from_now", 2.5}}, kNow + 180000},
      {{{"minutes_from_now", " 15 "}}, kNow + 900000}, {{{"minutes_from_now", 10080}}, kNow + 604800000},
      {{{"at", "2026-12-16 10:00:31"}}, kNow + 31000}, {{{"at", "2026-12-16T12:30:00+02:00"}}, kNow + 30 * 60000},
  };
  int n = 0;
  for (const Case& c : cases) {
    Value arguments = c.when;
    // A different note per case keeps it from matching an earlier one. The whole test stores eight
    // follow-ups, under the ten allowed per conversation.
    arguments["note"] = "note " + std::to_string(n++);
    const FollowupReply r = schedule(arguments);
    ASSERT_FALSE(r.is_error) << r.text;
    EXPECT_EQ(r.structured->at("dueMs"), c.due) << r.text;
  }
  const FollowupReply first = schedule({{"note", "  Buy\n  milk "}, {"minutes_from_now", 25}});
  EXPECT_EQ(first.text, "Scheduled a reminder for 10:25 AM today (in 25 minutes).");
  EXPECT_EQ(first.structured->at("note"), "Buy milk");
  // 25.4 rounds to the same 25 minutes and the first note was stored with its spaces folded, so
  // the waiting follow-up is returned.
  const FollowupReply again = schedule({{"note", "Buy milk"}, {"minutes_from_now", 25.4}});
  EXPECT_EQ(again.text, "Already scheduled a reminder for 10:25 AM today (in 25 minutes).");
  EXPECT_EQ(again.structured->at("followupId"), first.structured->at("followupId"));
  // The note is kept to 500 characters.
  const FollowupReply long_note = schedule({{"note", std::string(600, 'a')}, {"minutes_from_now", 30}});
  EXPECT_EQ(long_note.structured->at("note").get<std::string>().size(), 500u);

  const Value result = tool_call_result(first);
  EXPECT_EQ(result["structuredContent"]["message"], first.text);
  EXPECT_EQ(result["isError"], false);
}

TEST_F(FollowupTools, LimitsPerConversationAndChecksInARow) {
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(schedule({{"note", std::to_string(i)}, {"minutes_from_now", 5}}).is_error);
  EXPECT_EQ(schedule({{"note", "eleven"}, {"minutes_from_now", 5}}).text,
            "There are already 10 waiting in this conversation. Cancel one first, or ask the person which to keep.");
  // A check whose chain is 12 started this turn.
  ASSERT_TRUE(transact({dir.path()}, [](Doc& d) {
    // Written straight into the document, to have a chain of 12 without making each check. The
    // conversation is a different one, so the ten waiting above don't count.
    Followup f;
    f.id = "f_check";
    f.thread_id = "other";
    f.kind = FollowupKind::check;
    f.chain = 12;
    f.state = RunState::done;
    f.turn_id = "turn-12";
    d.followups.push_back(f);
    // Only the turn id ties this run to the calls below. The fixture's schedule method doesn't
    // hide the namespace, because a name before :: is never looked up as a function.
    schedule::Run r;
    r.id = "r_run";
    r.turn_id = "turn-run";
    d.runs.push_back(r);
    return true;
  }));
  const ToolContext ctx{{dir.path()}, &zone, kNow};
  // The call comes from the turn of check 12, so it is counted as 12 + 1 = 13 and refused, even
  // though it gives no kind.
  EXPECT_EQ(call_followup_tool(ctx, {"other", "turn-12"}, "schedule_followup",
                               {{"note", "again"}, {"minutes_from_now", 5}}, asker)
                .text,
            "That would be check number 13 in a row without the person saying so. Tell them what you found and ask "
            "whether to keep checking.");
  EXPECT_EQ(call_followup_tool(ctx, {"other", "turn-12"}, "schedule_followup", {{"note", "again"}, {"repeat", "daily"}},
                               asker)
                .text.substr(0, 42),
            "This was started by a scheduled check, whi");
  // A task's turn may leave a reminder but not a check, so kind decides between this refusal and
  // the success below.
  EXPECT_EQ(call_followup_tool(ctx, {"other", "turn-run"}, "schedule_followup",
                               {{"kind", "check"}, {"note", "x"}, {"minutes_from_now", 5}}, asker)
                .text.substr(0, 41),
            "This was started by a scheduled task, whi");
  // A reminder from a task's turn is fine.
  EXPECT_FALSE(call_followup_tool(ctx, {"other", "turn-run"}, "schedule_followup",
                                  {{"note", "x"}, {"minutes_from_now", 5}}, asker)
                   .is_error);
}

TEST_F(FollowupTools, RepeatingTasksAskBeforeTakingTheUsualPermissions) {
  // Spaces and capitals in repeat are ignored, and 8 means 08:00. At 10:00 that is over for today,
  // so the first time is on the 17th.
  const FollowupReply declined =
      schedule({{"kind", "check"}, {"note", "Read the news"}, {"repeat", "Daily "}, {"time", "8"}});
  // Going without the person's consent is no error: the task is still stored, but with the least
  // permissions.
  ASSERT_FALSE(declined.is_error) << declined.text;
  EXPECT_EQ(declined.text,
            "Scheduled a repeating task: every day at 8:00 AM. The first time is 8:00 AM tomorrow. It is on the "
            "person's Schedule, and each time starts a new conversation. It runs with files, going online, apps and "
            "mail switched off until the person changes that on the Schedule page.");
  ASSERT_EQ(asker.asked.size(), 1u);
  ASSERT_EQ(doc().tasks.size(), 1u);
  EXPECT_EQ(doc().tasks[0].permissions, least_privilege());
  EXPECT_EQ(doc().tasks[0].made_in, "th");
  EXPECT_EQ(doc().tasks[0].schedule.start, "2026-12-17T08:00");

  // The same task in another spelling is recognised before the person is asked, so the number of
  // questions stays at 1.
  EXPECT_EQ(schedule({{"kind", "check"}, {"note", "Read the news"}, {"repeat", "daily"}, {"time", "08:00"}})
                .text.substr(0, 37),
            "Already scheduled a repeating task: e");
  EXPECT_EQ(asker.asked.size(), 1u);

  asker.answer = Value{{"action", "accept"}, {"content", Value::object()}};
  const FollowupReply accepted =
      schedule({{"note", "Water the plants"}, {"repeat", "weekly"}, {"time", "18:30"}, {"day", "Friday"}});
  EXPECT_EQ(accepted.text,
            "Scheduled a repeating reminder: every Friday at 6:30 PM. The first time is 6:30 PM on Fri 18 Dec. It is "
            "on the person's Schedule. It runs with the person's usual permissions for scheduled tasks.");
  EXPECT_EQ(doc().tasks[1].permissions, Permissions{});
  EXPECT_EQ(doc().tasks[1].kind, TaskKind::remind);

  // An hourly task needs no time of day, so the unreadable one is ignored and the next full hour,
  // 11:00, is used.
  const FollowupReply hourly = schedule({{"note", "Stretch"}, {"repeat", "hourly"}, {"time", "nonsense"}});
  EXPECT_EQ(hourly.text.substr(0, 75), "Scheduled a repeating reminder: every hour. The first time is 11:00 AM toda");
}

TEST_F(FollowupTools, ListAndCancelWorkOnThisConversation) {
  EXPECT_EQ(call("list_followups", Value()).text, "Nothing is scheduled in this conversation.");
  // Stored first but due after the check, so the list, which goes by due time, must show
  // followups[1] before followups[0].
  schedule({{"note", "Buy milk"}, {"minutes_from_now", 60}});
  schedule({{"kind", "check"}, {"note", "Look at the build"}, {"minutes_from_now", 30}});
  asker.answer = Value{{"action", "accept"}};
  schedule({{"note", "Stand up"}, {"repeat", "weekdays"}, {"time", "09:00"}});
  const FollowupReply listed = call("list_followups", Value());
  const Doc d = doc();
  EXPECT_EQ(listed.text, "- " + d.followups[1].id + ": check 10:30 AM today \u2014 Look at the build\n- " +
                             d.followups[0].id + ": reminder 11:00 AM today \u2014 Buy milk\n- " + d.tasks[0].id +
                             ": repeating reminder every weekday at 9:00 AM \u2014 Stand up");
  EXPECT_EQ(listed.structured->at("followups").size(), 3u);

  EXPECT_EQ(call("cancel_followup", Value()).text.substr(0, 35), "More than one matches. Which one? f");
  // Case is ignored in the search. Once cancelled, the reminder no longer counts as waiting, so
  // the same search then finds nothing.
  EXPECT_EQ(call("cancel_followup", {{"note_contains", "MILK"}}).text, "Cancelled the reminder: Buy milk");
  EXPECT_EQ(call("cancel_followup", {{"note_contains", "milk"}}).text,
            "Nothing waiting in this conversation matches that.");
  const FollowupReply task = call("cancel_followup", {{"id", " " + d.tasks[0].id + " "}});
  EXPECT_EQ(task.text, "Cancelled the repeating reminder: Stand up");
  EXPECT_EQ(task.structured->at("followupId"), d.tasks[0].id);
  EXPECT_TRUE(doc().tasks.empty());
}

TEST(FollowupToolHelpers, WordsNamesAndTurns) {
  // Weekdays count from Monday as 0, which makes Thursday 3 and Sunday 6. Plurals and the short
  // form thu are read, but mo is not.
  EXPECT_EQ(weekday_from_word(" Sundays"), 6u);
  EXPECT_EQ(weekday_from_word("thu"), 3u);
  EXPECT_FALSE(weekday_from_word("mo"));
  EXPECT_FALSE(weekday_from_word("lundi"));
  // The name is cut after a whole word and ends in an ellipsis: 35 characters remain, and the next
  // word would make it 41.
  EXPECT_EQ(task_name_from_note("Water the plants on the balcony and check the tomatoes too"),
            "Water the plants on the balcony and\u2026");
  EXPECT_EQ(task_name_from_note("Short\r\nsecond line"), "Short");
  const CallTurn plain =
      turn_of_call({{"threadId", "a"}, {"x-codex-turn-metadata", {{"thread_id", "b"}, {"turn_id", "t"}}}});
  EXPECT_EQ(plain.thread, "a");
  EXPECT_EQ(plain.turn, "t");
  // An empty threadId counts as absent, so the thread in the metadata is used instead; with
  // neither, there is no thread.
  EXPECT_EQ(turn_of_call({{"threadId", ""}, {"x-codex-turn-metadata", {{"thread_id", "b"}}}}).thread, "b");
  EXPECT_FALSE(turn_of_call(Value()).thread);
}

}  // namespace
}  // namespace zqv::schedule
