/*
 * Checks what the planner finds due and what a whole pass does with it. The collect functions are
 * tested on documents built in memory, without a folder or a host. The pass tests write a document
 * with transact, copy it into the PlanState with refresh, and then run plan_pass, which works on
 * that copy. What the pass told the host, queued and saved is compared afterwards, so a change on
 * disk has to be followed by a refresh before a pass can see it.
 */
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-schedule/plan.hpp"
#include "zqv-schedule/tests/fixture.hpp"

namespace zqv::schedule {
namespace {

using fixture::kNow;
using fixture::utc;

// The prompt is padded with blanks so that a notice made from it shows the trimming. With
// `since_ms` at 0 the task's age never hides a time, which leaves the start and the earlier runs
// to decide.
Task task(std::string id, std::string start, Repeat repeat, TaskKind kind = TaskKind::run) {
  Task t;
  t.id = std::move(id);
  t.name = "name of " + t.id;
  t.prompt = "  prompt of " + t.id + " ";
  t.kind = kind;
  t.schedule = {std::move(start), std::move(repeat)};
  t.since_ms = 0;
  return t;
}

Followup followup(std::string id, FollowupKind kind, std::int64_t due, RunState state = RunState::waiting) {
  Followup f;
  f.id = std::move(id);
  f.thread_id = "th";
  f.kind = kind;
  f.note = "note " + f.id;
  f.due_ms = due;
  f.state = state;
  return f;
}

schedule::Run run(std::string id, std::string task_id, std::int64_t due, RunState state, bool manual = false) {
  schedule::Run r;
  r.id = std::move(id);
  r.task_id = std::move(task_id);
  r.due_ms = due;
  r.state = state;
  r.manual = manual;
  return r;
}

TEST(PlanCollect, DueFollowupsAndWaitingRuns) {
  Doc doc;
  doc.followups = {followup("f3", FollowupKind::remind, kNow),
                   followup("f1", FollowupKind::check, kNow - 5),
                   followup("f2", FollowupKind::remind, kNow + 1),
                   followup("f4", FollowupKind::check, kNow - 5),
                   followup("f5", FollowupKind::check, 0, RunState::done),
                   followup("f6", FollowupKind::check, 0)};
  // Due means at or before now: f3 at exactly kNow counts and f2 one millisecond later doesn't. f5
  // is settled, and f6 is left out because its id is in the set passed in. The rest come earliest
  // first.
  const auto due = collect_due_followups(doc, kNow, {"f6"});
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0].id, "f1");
  EXPECT_EQ(due[1].id, "f4");
  EXPECT_EQ(due[2].id, "f3");

  doc.runs = {run("r_b", "t", 5, RunState::waiting), run("r_a", "t", 5, RunState::waiting),
              run("r", "t", 9, RunState::waiting), run("r_0", "t", 1, RunState::running),
              run("r_c", "t", 4, RunState::waiting)};
  // Runs due at the same time are ordered by id, so r_a comes before r_b although the document
  // lists them the other way round. r_0 is already running and r_c is excluded by the set.
  const auto waiting = collect_waiting_runs(doc, {"r_c"});
  EXPECT_EQ(waiting, (std::vector<std::pair<std::int64_t, std::string>>{{5, "r_a"}, {5, "r_b"}, {9, "r"}}));
}

TEST(PlanCollect, OccurrencesAfterAnAbsence) {
  struct Case {
    const char* what;
    Task task;
    // The name is qualified because inside a TEST body a plain `Run` would find the member
    // function of testing::Test.
    std::vector<schedule::Run> runs;
    std::vector<DueOccurrence> expected;
  };
  Task skip = task("t", "2026-12-01T09:00", Daily{});
  skip.missed = Missed::skip;
  Task remind = task("t", "2026-12-01T07:00", Daily{}, TaskKind::remind);
  Task paused = task("t", "2026-12-01T10:00", Daily{});
  paused.paused = true;
  // The earlier run in most rows tells the planner where to go on from; without it the times since
  // 1 December would come up too. An hour late, a run still starts unless the task skips missed
  // times, but a reminder three hours late is given up. After three days away the two older times
  // are missed as `later` and the newest one runs. The third value is true in the `off` and
  // `too_late` rows and false in the `later` and `busy` rows.
  const std::vector<Case> cases = {
      {"on time",
       task("t", "2026-12-01T09:59", Daily{}),
       {run("r", "t", kNow - 86400000 - 60000, RunState::done)},
       {{false, std::nullopt, false, kNow - 60000, "t"}}},
      {"two minutes and a bit late, skip",
       skip,
       {run("r", "t", kNow - 86400000 - 3600000, RunState::done)},
       {{true, MissReason::off, true, kNow - 3600000, "t"}}},
      {"late but within a day runs",
       task("t", "2026-12-01T09:00", Daily{}),
       {run("r", "t", kNow - 86400000 - 3600000, RunState::done)},
       {{false, std::nullopt, false, kNow - 3600000, "t"}}},
      {"a reminder three hours late is too late",
       remind,
       {run("r", "t", kNow - 86400000 - 3 * 3600000, RunState::done)},
       {{true, MissReason::too_late, true, kNow - 3 * 3600000, "t"}}},
      {"earlier times missed as later",
       task("t", "2026-12-01T10:00", Daily{}),
       {run("r", "t", kNow - 3 * 86400000, RunState::done)},
       {{true, MissReason::later, false, kNow - 2 * 86400000, "t"},
        {true, MissReason::later, false, kNow - 86400000, "t"},
        {false, std::nullopt, false, kNow, "t"}}},
      {"busy",
       task("t", "2026-12-01T10:00", Daily{}),
       {run("r", "t", kNow - 86400000, RunState::running)},
       {{true, MissReason::busy, false, kNow, "t"}}},
      {"a run by hand at the same time takes it",
       task("t", "2026-12-01T10:00", Daily{}),
       {run("r", "t", kNow - 86400000, RunState::done), run("m", "t", kNow, RunState::done, true)},
       {}},
      {"paused", paused, {}, {}},
      {"not yet", task("t", "2026-12-16T10:01", Once{}), {}, {}},
  };
  for (const Case& c : cases) {
    Doc doc;
    doc.tasks = {c.task};
    doc.runs = c.runs;
    EXPECT_EQ(collect_due_occurrences(utc(), doc, kNow), c.expected) << c.what;
  }
}

// Records changes and notices in one list, so a test can check their order against each other. The
// other calls return empty contexts or do nothing, and a window counts as attached.
class Host final : public ScheduleHost {
 public:
  void changed() override { events.push_back("changed"); }
  void notice(const Notice& n) override { events.push_back("notice " + n.note); }
  CheckSpec thread_context(std::string_view) override { return {}; }
  RunContext run_context() override { return {}; }
  void admit_mail(std::string_view) override {}
  bool window_attached() override { return true; }
  std::vector<std::string> events;
};

TEST(PlanPass, FiresQueuesAndTellsInOrder) {
  test::TempDir dir;
  PlanState state{{dir.path()}, {}, {}, {}, {}, {}};
  Host host;
  plan_pass(utc(), state, host, kNow);
  EXPECT_TRUE(host.events.empty());  // nothing due, no transaction
  // A transaction creates the lock file, so its absence proves that an idle pass opened none.
  EXPECT_FALSE(std::filesystem::exists(dir / "lock"));

  // f_c is exactly two hours late, which a check may still be, and f_m is one millisecond beyond
  // that, so it is missed.
  ASSERT_TRUE(transact(state.store, [](Doc& d) {
    d.followups = {followup("f_r", FollowupKind::remind, kNow - 10),
                   followup("f_c", FollowupKind::check, kNow - 7200000),
                   followup("f_m", FollowupKind::check, kNow - 7200001)};
    d.tasks = {task("t_run", "2026-12-16T10:00", Once{}), task("t_rem", "2026-12-16T09:59", Once{}, TaskKind::remind)};
    return true;
  }));
  state.refresh(host);
  // Cleared after the refresh, so that the list holds just what the pass itself reports.
  host.events.clear();
  plan_pass(utc(), state, host, kNow);
  // Follow-ups come first, as one change and then their notices by due time, which puts f_m before
  // f_r. The tasks follow with a change of their own.
  EXPECT_EQ(host.events, (std::vector<std::string>{"changed", "notice note f_m", "notice note f_r", "changed",
                                                   "notice prompt of t_rem"}));
  ASSERT_EQ(state.queue.size(), 2u);
  EXPECT_EQ(state.queue[0], (WorkItem{WorkKind::followup, "f_c"}));
  // The run got its id during the pass, so the test can compare its kind but not its name.
  EXPECT_EQ(state.queue[1].kind, WorkKind::run);
  const Doc doc = load_followups(state.store);
  EXPECT_EQ(doc.followups[0].state, RunState::done);
  // Queuing a check leaves its stored state at waiting.
  EXPECT_EQ(doc.followups[1].state, RunState::waiting);
  EXPECT_EQ(doc.followups[2].state, RunState::missed);
  // The reminder task leaves a run as well, next to the queued one.
  ASSERT_EQ(doc.runs.size(), 2u);
  // New notices go to the front, the end that prune_doc keeps when it cuts the list.
  EXPECT_EQ(doc.notices.front().note, "prompt of t_rem");

  // Queued work isn't queued again; nothing new is saved.
  const auto stamp = state.stamp;
  host.events.clear();
  // f_c is now 7201000 ms late, past the two hours, yet it stays queued and isn't turned into a
  // missed one.
  plan_pass(utc(), state, host, kNow + 1000);
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(state.queue.size(), 2u);
  EXPECT_EQ(followups_stamp(state.store), stamp);
}

TEST(PlanPass, RestsUntilTheNextTimeOrAChange) {
  test::TempDir dir;
  PlanState state{{dir.path()}, {}, {}, {}, {}, {}};
  Host host;
  ASSERT_TRUE(transact(state.store, [](Doc& d) {
    d.tasks = {task("t_later", "2026-12-16T10:05", Daily{}, TaskKind::remind)};
    d.followups = {followup("f_soon", FollowupKind::remind, kNow + 90000)};
    return true;
  }));
  state.refresh(host);
  plan_pass(utc(), state, host, kNow);
  EXPECT_EQ(state.quiet_until, kNow + 90000);  // the reminder, before the task's 10:05
  host.events.clear();
  // A change made meanwhile (here: the reminder moved earlier) is planned at once.
  ASSERT_TRUE(transact(state.store, [](Doc& d) {
    d.followups[0].due_ms = kNow + 1000;
    return true;
  }));
  // The copy in `state` still has the reminder at kNow + 90000, so the pass has no reason to wake
  // at kNow + 1000.
  plan_pass(utc(), state, host, kNow + 1000);
  EXPECT_TRUE(host.events.empty());  // the pass rests on its old copy
  state.refresh(host);
  plan_pass(utc(), state, host, kNow + 1000);
  EXPECT_EQ(host.events.back(), "notice note f_soon");
  // With the reminder done, the task's 10:05 is next, 300000 ms after kNow.
  EXPECT_EQ(state.quiet_until, kNow + 300000);
}

}  // namespace
}  // namespace zqv::schedule
