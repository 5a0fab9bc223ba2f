/*
 * Checks the operations that move runs and notices through the store, each against a fresh
 * temporary directory. The fixture seeds one reminder task with a blank prompt and two runs, one
 * waiting and one cancelled, and every operation reads and saves the file itself, so doc() loads
 * it anew to see the result. Calls within a test build on each other: a run's earlier state
 * decides whether the next change is allowed or makes a notice.
 */
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-schedule/scheduler_ops.hpp"
#include "zqv-schedule/tests/fixture.hpp"

namespace zqv::schedule {
namespace {

using fixture::kNow;

class SchedulerOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(transact(store, [](Doc& d) {
      Task task;
      task.id = "t_rem";
      task.name = "Stretch";
      task.prompt = "   ";
      task.kind = TaskKind::remind;
      d.tasks.push_back(task);
      // The order fixes the indexes used below: runs[0] is r_wait, runs[1] is r_cancelled, and new
      // runs start at 2.
      for (const char* id : {"r_wait", "r_cancelled"}) {
        schedule::Run r;
        r.id = id;
        r.name = "Backup";
        r.state = std::string_view(id) == "r_wait" ? RunState::waiting : RunState::cancelled;
        d.runs.push_back(r);
      }
      return true;
    }));
  }
  Doc doc() const { return load_followups(store); }

  test::TempDir dir;
  ScheduleStore store{dir.path()};
};

TEST_F(SchedulerOps, StartingTouchesOnlyWaitingWork) {
  const auto stamp = followups_stamp(store);
  EXPECT_EQ(*start_run(store, "r_cancelled", kNow, RanWith{}), false);
  EXPECT_EQ(*start_run(store, "r_gone", kNow, RanWith{}), false);
  // An equal stamp means other readers of the store see no change to react to.
  EXPECT_EQ(followups_stamp(store), stamp);  // nothing saved
  EXPECT_EQ(*start_run(store, "r_wait", kNow, RanWith{true, false, false, true}), true);
  EXPECT_EQ(doc().runs[0].state, RunState::running);
  EXPECT_EQ(doc().runs[0].started_ms, kNow);
  // The other runner updates report a change even for a record that is gone.
  EXPECT_EQ(*cancel_run(store, "r_gone"), true);
  EXPECT_EQ(*add_run_blocked(store, "r_wait", Blocked::online), true);
  EXPECT_EQ(*add_run_blocked(store, "r_wait", Blocked::online), true);
  // The store keeps repeats as they come; noting a kind once per run is the runner's part.
  EXPECT_EQ(doc().runs[0].blocked, (std::vector<Blocked>{Blocked::online, Blocked::online}));
}

TEST_F(SchedulerOps, SettlingMakesTheNoticesItShould) {
  auto finish = [&](RunState state, std::optional<std::string> summary) {
    auto settled = finish_run(store, "r_wait", state, std::move(summary), kNow);
    return settled && settled->notice ? std::optional(settled->notice->kind) : std::nullopt;
  };
  EXPECT_EQ(finish(RunState::needs_you, std::nullopt), NoticeKind::needs_you);
  EXPECT_EQ(finish(RunState::needs_you, std::nullopt), std::nullopt);  // already waiting for the person
  // Called directly, this makes a notice even though the run is already waiting for the person,
  // where finish_run just made none.
  EXPECT_EQ(run_needs_you(store, "r_wait", kNow)->notice->kind, NoticeKind::needs_you);
  EXPECT_EQ(finish(RunState::quiet, "calm"), std::nullopt);
  // A quiet end makes no notice, but the end time and summary are saved all the same.
  EXPECT_EQ(doc().runs[0].ended_ms, kNow);
  EXPECT_EQ(doc().runs[0].summary, "calm");
  EXPECT_EQ(finish(RunState::done, "all copied"), NoticeKind::done);
  const Notice newest = doc().notices.front();
  EXPECT_EQ(newest.note, "Backup");
  EXPECT_EQ(newest.summary, "all copied");
  EXPECT_EQ(newest.run_id, "r_wait");
  EXPECT_FALSE(finish_run(store, "r_gone", RunState::done, std::nullopt, kNow)->found);
}

TEST_F(SchedulerOps, DueOccurrencesMakeOneRunEach) {
  std::vector<Notice> notices;
  // The same task and due time name one occurrence, so passing it twice below gives one run, and
  // passing it again later changes nothing.
  const DueOccurrence due{false, std::nullopt, false, kNow - 5, "t_rem"};
  const DueOccurrence missed{true, MissReason::too_late, true, kNow - 10, "t_rem"};
  EXPECT_EQ(*record_due_runs(store, {missed, due, due}, kNow, notices), true);
  EXPECT_EQ(*record_due_runs(store, {due}, kNow, notices), false);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].kind, NoticeKind::missed);
  EXPECT_EQ(notices[1].kind, NoticeKind::remind);
  EXPECT_EQ(notices[1].note, "Stretch");  // the prompt is blank
  EXPECT_EQ(notices[1].task_name, std::nullopt);
  // A reminder with words of its own keeps the task's name beside them.
  ASSERT_TRUE(transact(store, [](Doc& d) {
    d.tasks[0].prompt = " Stand up and stretch. ";
    return true;
  }));
  notices.clear();
  // One due time later, kNow - 1 instead of kNow - 5, is a new occurrence and gets its own run.
  EXPECT_EQ(*record_due_runs(store, {{false, std::nullopt, false, kNow - 1, "t_rem"}}, kNow, notices), true);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].note, "Stand up and stretch.");
  EXPECT_EQ(notices[0].task_name, "Stretch");
  const Doc d = doc();
  // Two seeded runs, the missed one, the reminder at kNow - 5 and the one at kNow - 1 make five.
  ASSERT_EQ(d.runs.size(), 5u);
  EXPECT_EQ(d.runs[2].reason, MissReason::too_late);
  EXPECT_EQ(d.runs[3].state, RunState::done);
  EXPECT_EQ(d.notices[0].kind, NoticeKind::remind);  // the last made is first
}

}  // namespace
}  // namespace zqv::schedule
