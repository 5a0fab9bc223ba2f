/*
 * Tests the Scheduler from the store at one end to the lines sent to the hub at the other. Most
 * tests step it by hand through Bench, which passes in the time, feeds lines and answers connects,
 * so they need no threads or waiting. The last two start the real loop on a Runtime and wait on
 * condition variables in the fake host or hub. Results are read back from the store, from the
 * host's notices and from the lines sent; request ids start at 1 for each scheduler.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-schedule/detail/operations.hpp"
#include "zqv-schedule/service.hpp"
#include "zqv-schedule/tests/fixture.hpp"

namespace zqv::schedule {
namespace service_test {

using fixture::kNow;
using fixture::utc;

// Records what the scheduler tells its host. The changed and notice callbacks take the mutex and
// wake the condition variable, because in the loop tests they come from the runtime while the test
// waits.
class Host final : public ScheduleHost {
 public:
  void changed() override {
    std::lock_guard lock(mutex);
    ++changes;
    cv.notify_all();
  }
  void notice(const Notice& n) override {
    std::lock_guard lock(mutex);
    notices.push_back(n.note);
    kinds.push_back(n.kind);
    cv.notify_all();
  }
  CheckSpec thread_context(std::string_view) override { return {{"/ws"}, {}, std::nullopt, false, true, false}; }
  // One server, web, and no asking. The config checked after a restart, with web set to "approve",
  // rests on these values.
  RunContext run_context() override { return {{"/ws"}, {"web"}, "zqv-m-1", false, false}; }
  void admit_mail(std::string_view thread) override { admitted.emplace_back(thread); }
  bool window_attached() override { return window; }
  bool window = true;
  std::vector<NoticeKind> kinds;
  std::vector<std::string> admitted;
  // Waits on a count, so a notice that came before the call is seen too. After ten seconds it
  // gives false, and a loop that never fires fails the test instead of hanging it.
  bool wait_for_notices(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return notices.size() >= n; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  int changes = 0;
  std::vector<std::string> notices;
};

// The hub as the scheduler sees it: lines sent, connects answered by `refuse`.
class FakeHub final : public HubPort {
 public:
  async::Task<Result<void>> connect(async::Sender<LinkEvent>) override {
    co_return refuse ? Result<void>(fail("the Codex link has stopped")) : Result<void>();
  }
  void send(std::string line) override { sent.push_back(std::move(line)); }
  void disconnect() override { ++disconnects; }
  // Takes the oldest line sent. An empty string when there is none lets the caller's starts_with
  // check fail in the ordinary way.
  std::string take() {
    if (sent.empty()) return "";
    std::string first = sent.front();
    sent.erase(sent.begin());
    return first;
  }
  bool refuse = false;
  // Counted by Bench::connect, which answers the scheduler itself and doesn't go through connect
  // above.
  int connects = 0;
  int disconnects = 0;
  std::vector<std::string> sent;
};

// The scheduler with a fake hub, stepped by hand as its loop would.
struct Bench {
  // The order of these members matters: the store needs the directory's path, and the scheduler
  // needs the store, the host and the hub, so each is built after what it uses.
  test::TempDir dir;
  ScheduleStore store{dir.path()};
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::shared_ptr<FakeHub> hub = std::make_shared<FakeHub>();
  Scheduler scheduler{store, utc(), host, hub};

  // Both a tick and a line can leave the scheduler wanting a link, so each is followed by a
  // connect round at the same time.
  void tick(std::int64_t now) {
    scheduler.tick(now);
    connect(now);
  }
  void line(std::string_view text, std::int64_t now) {
    scheduler.on_line(text, now);
    connect(now);
  }
  void connect(std::int64_t now) {
    // A loop, because a refusal can end one run and leave the next one wanting a link at once. It
    // stops when the scheduler is linked or is waiting before its next try.
    while (scheduler.wants_link()) {
      ++hub->connects;
      scheduler.connected(hub->refuse ? Result<void>(fail("the Codex link has stopped")) : Result<void>(), now);
    }
  }
  Doc doc() { return load_followups(store); }
  // Mail is allowed and the other permissions keep their defaults, which shows later in ran_with
  // and in the host's admit_mail. The ASSERT leaves only this helper, so a failed save doesn't
  // stop the test that called it.
  void add_run_task(std::string id, std::string start, TaskKind kind = TaskKind::run) {
    ASSERT_TRUE(transact(store, [&](Doc& d) {
      Task t;
      t.id = id;
      t.name = "Task " + id;
      t.prompt = "Do " + id;
      t.kind = kind;
      t.schedule = {start, Once{}};
      t.permissions.mail = true;
      d.tasks.push_back(t);
      return true;
    }));
  }
};

// Takes one run through its whole life and checks at each step that what became known is already
// saved.
TEST(Scheduler, ARunGoesThroughTheHubAndEndsWithItsAnswer) {
  Bench b;
  b.add_run_task("t_a", "2026-12-16T10:00");
  b.tick(kNow);
  ASSERT_EQ(b.hub->connects, 1);
  const Doc started = b.doc();
  ASSERT_EQ(started.runs.size(), 1u);
  const std::string run_id = started.runs[0].id;
  EXPECT_EQ(started.runs[0].state, RunState::running);
  // What the run was allowed is stored when it starts.
  EXPECT_EQ(started.runs[0].ran_with, (RanWith{true, true, false, true}));
  const std::string start = b.hub->take();
  EXPECT_TRUE(start.starts_with(R"({"id":1,"method":"thread/start","params":{)")) << start;

  // Lines that are not replies to us change nothing.
  for (std::string_view noise :
       {"not json", R"({"id":"1","result":{}})", R"({"id":-1,"result":{}})", R"({"id":1.5,"result":{}})"})
    b.line(noise, kNow);
  // The string "1" is not the number 1. Had one of these lines been taken as the reply, the
  // requests for the name and the turn would be here.
  EXPECT_TRUE(b.hub->sent.empty());

  b.line(R"({"id":1,"result":{"thread":{"id":"th9"}}})", kNow + 1000);
  // The task allows mail, so the thread is made known to the host as soon as it has an id.
  EXPECT_EQ(b.host->admitted, std::vector<std::string>{"th9"});
  EXPECT_TRUE(b.hub->take().starts_with(R"({"id":2,"method":"thread/name/set")"));
  EXPECT_TRUE(b.hub->take().starts_with(R"({"id":3,"method":"turn/start")"));
  EXPECT_EQ(b.doc().runs[0].thread_id, "th9");
  b.line(R"({"id":3,"result":{"turn":{"id":"tu9"}}})", kNow + 1000);
  EXPECT_EQ(b.doc().runs[0].turn_id, "tu9");
  b.line(
      R"({"method":"item/completed","params":{"threadId":"th9","turnId":"tu9","item":{"type":"agentMessage","text":"All fine."}}})",
      kNow + 2000);
  b.line(R"({"method":"turn/completed","params":{"threadId":"th9","turn":{"id":"tu9","status":"completed"}}})",
         kNow + 3000);
  const Doc ended = b.doc();
  EXPECT_EQ(ended.runs[0].state, RunState::done);
  EXPECT_EQ(ended.runs[0].summary, "All fine.");
  // The end is the time passed with the turn/completed line, and the five seconds below count from
  // it.
  EXPECT_EQ(ended.runs[0].ended_ms, kNow + 3000);
  ASSERT_FALSE(b.host->kinds.empty());
  EXPECT_EQ(b.host->kinds.back(), NoticeKind::done);

  // The link stays 5 seconds for more work, then goes.
  b.tick(kNow + 7999);
  // The run ended at kNow + 3000, so the link is kept through 7999 and let go at 8000.
  EXPECT_EQ(b.hub->disconnects, 0);
  b.tick(kNow + 8000);
  EXPECT_EQ(b.hub->disconnects, 1);
  EXPECT_FALSE(b.scheduler.linked());
}

// The same request is played with and without a window. Both save needs_you, but only with a
// window does the run stay open for an answer.
TEST(Scheduler, ARequestForAnOkWithNoWindowStopsTheRunAtOnce) {
  for (const bool window : {true, false}) {
    Bench b;
    b.host->window = window;
    b.add_run_task("t_a", "2026-12-16T10:00");
    b.tick(kNow);
    b.line(R"({"id":1,"result":{"thread":{"id":"th9"}}})", kNow);
    b.line(R"({"id":3,"result":{"turn":{"id":"tu9"}}})", kNow);
    // Cleared so that what is in sent afterwards was caused by the approval request alone.
    b.hub->sent.clear();
    // It has an id and a method, so it is a request from the other side. Its id 0 belongs to that
    // side's numbering and has nothing to do with ours.
    b.line(R"({"id":0,"method":"item/commandExecution/requestApproval","params":{"threadId":"th9"}})", kNow + 1000);
    const schedule::Run run = b.doc().runs[0];
    EXPECT_EQ(run.state, RunState::needs_you) << window;
    if (window) {
      EXPECT_TRUE(b.hub->sent.empty());  // it waits for the person
      EXPECT_FALSE(b.scheduler.runner_idle());
    } else {
      ASSERT_EQ(b.hub->sent.size(), 1u);
      // Ids 1 to 3 were used to start the run, so the interrupt is 4.
      EXPECT_TRUE(b.hub->sent[0].starts_with(R"({"id":4,"method":"turn/interrupt")")) << b.hub->sent[0];
      EXPECT_EQ(run.summary, "It was waiting for your OK and stopped.");
      EXPECT_TRUE(b.scheduler.runner_idle());
    }
  }
}

TEST(Scheduler, AHubThatWontTakeUsIsTriedThreeTimes) {
  Bench b;
  b.hub->refuse = true;
  b.add_run_task("t_a", "2026-12-16T10:00");
  b.add_run_task("t_b", "2026-12-16T10:00");
  // A refused connect is followed by a wait of 30 seconds: the tick at kNow tries, and those at
  // 1000 and 29999 don't.
  for (std::int64_t at : {kNow, kNow + 1000, kNow + 29999}) b.tick(at);
  EXPECT_EQ(b.hub->connects, 1);
  b.tick(kNow + 30000);
  EXPECT_EQ(b.hub->connects, 2);
  b.tick(kNow + 60000);
  // The third failure ends the first run; the next one is tried at once.
  EXPECT_EQ(b.hub->connects, 4);
  // Both are due at once, so either may have gone first: one failed, the
  // other still waits.
  const Doc doc = b.doc();
  ASSERT_EQ(doc.runs.size(), 2u);
  const bool first_failed = doc.runs[0].state == RunState::failed;
  const auto& failed = first_failed ? doc.runs[0] : doc.runs[1];
  const auto& other = first_failed ? doc.runs[1] : doc.runs[0];
  EXPECT_EQ(failed.state, RunState::failed);
  EXPECT_EQ(failed.summary, "The agent wasn't ready.");
  EXPECT_NE(other.state, RunState::failed);
  EXPECT_EQ(b.host->kinds.back(), NoticeKind::failed);
}

// Work can vanish between being planned and getting a link, so it must be looked up again before
// it starts.
TEST(Scheduler, GoneWorkIsDroppedAndALostAgentFailsTheRun) {
  Bench b;
  ASSERT_TRUE(add_followup(b.store, "th", FollowupKind::check, "look", kNow, std::nullopt, kNow - 60000));
  b.add_run_task("t_a", "2026-12-16T10:00");
  b.hub->refuse = true;
  // The refusal holds both the check and the run back, which gives the test time to remove them.
  b.tick(kNow);  // planned; the first connect fails
  EXPECT_EQ(b.hub->connects, 1);
  // Cancelled and deleted while they waited.
  ASSERT_TRUE(cancel_followup_by_id(b.store, b.doc().followups[0].id));
  ASSERT_TRUE(delete_task(b.store, "t_a"));
  ASSERT_TRUE(transact(b.store, [](Doc& d) {
    schedule::Run r;  // a run of a task that is gone
    r.id = "r_orphan";
    r.task_id = "t_gone";
    r.due_ms = kNow;
    d.runs.push_back(r);
    return true;
  }));
  b.hub->refuse = false;
  // The 30 seconds after the refusal are over and the hub accepts again, so this is the first tick
  // that could start the removed work.
  b.tick(kNow + 30000);
  EXPECT_TRUE(b.hub->sent.empty());  // nothing was started
  Doc after = b.doc();
  EXPECT_EQ(find_run(after, "r_orphan")->state, RunState::cancelled);

  // A run under way when the app-server goes away.
  b.add_run_task("t_b", "2026-12-16T10:05");
  // 300000 milliseconds are five minutes, which brings the clock to the task's 10:05.
  b.tick(kNow + 300000);
  ASSERT_FALSE(b.hub->sent.empty());
  b.line(R"({"id":1,"result":{"thread":{"id":"th9"}}})", kNow + 300000);
  b.line(R"({"id":3,"result":{"turn":{"id":"tu9"}}})", kNow + 300000);
  // The turn is known by now, so the run fails here. While its turn/start is still unanswered it
  // would be kept, as the next test shows.
  b.scheduler.on_link_lost(kNow + 301000);
  EXPECT_FALSE(b.scheduler.linked());
  const Doc doc = b.doc();
  // The store holds other runs too, so this one is found by its task and not by position.
  const auto it = std::find_if(doc.runs.begin(), doc.runs.end(), [](const auto& r) { return r.task_id == "t_b"; });
  ASSERT_NE(it, doc.runs.end());
  EXPECT_EQ(it->state, RunState::failed);
  EXPECT_EQ(it->summary, std::string(kAgentRestarted));
}

// The run's turn still on its way when the agent starts again goes to the
// next agent, which doesn't hold the conversation: the run keeps its link,
// opens the conversation again as it had it and sends the turn once more.
TEST(Scheduler, ARunWhoseTurnWaitsBehindARestartOpensItsConversationAgain) {
  // The requests are 1 thread/start, 2 thread/name/set, 3 turn/start, then 4 thread/resume and 5
  // the repeated turn/start.
  Bench b;
  b.add_run_task("t_a", "2026-12-16T10:00");
  b.tick(kNow);
  b.line(R"({"id":1,"result":{"thread":{"id":"th9"}}})", kNow);
  // The first two lines, thread/start and thread/name/set, are dropped to reach the turn.
  b.hub->take();
  b.hub->take();
  const std::string turn = b.hub->take();
  ASSERT_TRUE(turn.starts_with(R"({"id":3,"method":"turn/start")")) << turn;
  b.scheduler.on_link_lost(kNow + 1000);
  EXPECT_TRUE(b.scheduler.linked());
  EXPECT_EQ(b.doc().runs[0].state, RunState::running);

  b.line(R"({"id":3,"error":{"code":-32600,"message":"thread not found: th9"}})", kNow + 1000);
  const std::string resume = b.hub->take();
  EXPECT_TRUE(resume.starts_with(R"({"id":4,"method":"thread/resume","params":{"approvalPolicy":"never",)")) << resume;
  // The resume carries the same server setting a new run would get; without it the reopened thread
  // would not have the run's approval mode.
  EXPECT_NE(resume.find(R"("mcp_servers.web.default_tools_approval_mode":"approve")"), std::string::npos) << resume;
  EXPECT_NE(resume.find(R"("threadId":"th9")"), std::string::npos) << resume;
  b.line(R"({"id":4,"result":{"thread":{"id":"th9","status":{"type":"idle"}}}})", kNow + 1000);
  const std::string again = b.hub->take();
  // Compared from "params" on, because the id in front differs: 3 the first time, 5 now.
  EXPECT_EQ(again.substr(again.find("\"params\"")), turn.substr(turn.find("\"params\""))) << again;
  b.line(R"({"id":5,"result":{"turn":{"id":"tu9"}}})", kNow + 1000);
  b.line(R"({"method":"turn/completed","params":{"threadId":"th9","turn":{"id":"tu9","status":"completed"}}})",
         kNow + 2000);
  EXPECT_EQ(b.doc().runs[0].state, RunState::done);
  // The link was kept over the restart, so no second connect was needed.
  EXPECT_EQ(b.hub->connects, 1);
}

TEST(Scheduler, SettlesAtStartAndSeesTheOtherProcessByTheStamp) {
  test::TempDir dir;
  const ScheduleStore store{dir.path()};
  auto host = std::make_shared<Host>();
  Scheduler scheduler(store, utc(), host, std::make_shared<FakeHub>());
  // With nothing stored, settling leaves the lock file but creates no store file and reports no
  // change.
  scheduler.settle(kNow);
  EXPECT_TRUE(std::filesystem::exists(dir / "lock"));
  EXPECT_FALSE(std::filesystem::exists(store.file()));
  EXPECT_EQ(host->changes, 0);

  // Leaves the store as a closed app would: one run under way and one that never began. The same r
  // is pushed twice, which is fine because push_back copies it.
  ASSERT_TRUE(transact(store, [](Doc& d) {
    schedule::Run r;
    r.id = "r_open";
    r.state = RunState::running;
    d.runs.push_back(r);
    r.id = "r_wait";
    r.state = RunState::waiting;
    d.runs.push_back(r);
    return true;
  }));
  Scheduler again(store, utc(), host, std::make_shared<FakeHub>());
  again.settle(kNow);
  EXPECT_EQ(host->changes, 1);
  // The running one can't be picked up again and fails; the waiting one is marked as missed
  // because the app was off.
  EXPECT_EQ(again.state().doc.runs[0].state, RunState::failed);
  EXPECT_EQ(again.state().doc.runs[0].summary, "The app closed before it finished.");
  EXPECT_EQ(again.state().doc.runs[0].ended_ms, kNow);
  EXPECT_EQ(again.state().doc.runs[1].reason, MissReason::off);

  // A follow-up added by another process reaches the scheduler on its next tick.
  ASSERT_TRUE(add_followup(store, "th", FollowupKind::remind, "tea", kNow + 1000, std::nullopt, kNow));
  again.tick(kNow);
  EXPECT_EQ(host->changes, 2);
  // The change was noticed, but the reminder is due a second later, so there is no notice yet.
  EXPECT_TRUE(host->notices.empty());
  again.tick(kNow + 1000);
  EXPECT_EQ(host->notices, std::vector<std::string>{"tea"});
  EXPECT_EQ(load_followups(store).followups[0].state, RunState::done);
}

TEST(Scheduler, TheLoopFiresOnAChangeAndEndsOnStop) {
  test::TempDir dir;
  auto host = std::make_shared<Host>();
  async::Runtime runtime;
  // Atomic, because the loop reads the clock on the runtime while the test moves it.
  std::atomic<std::int64_t> clock{kNow};
  const ScheduleHandle handle = start_scheduler(
      runtime, SchedulerOptions{dir.path(), host, std::make_shared<FakeHub>(), &utc(), [&] { return clock.load(); }});
  ASSERT_TRUE(add_followup({dir.path()}, "th", FollowupKind::remind, "stretch", kNow + 60000, std::nullopt, kNow));
  // The time moves before the wake-up, so the woken loop finds the reminder already due.
  clock = kNow + 60000;
  handle.changed();
  ASSERT_TRUE(host->wait_for_notices(1));
  EXPECT_EQ(host->notices, std::vector<std::string>{"stretch"});
  handle.stop();
  handle.stop();     // discarded
  handle.changed();  // discarded
  runtime.drain();
}

// A hub that links: it keeps the scheduler's end of the link and counts
// the loop letting go of it.
class LinkingHub final : public HubPort {
 public:
  // Keeps the sender, so the test can later put lines into the loop as the hub would.
  async::Task<Result<void>> connect(async::Sender<LinkEvent> events) override {
    std::lock_guard lock(mutex_);
    link_.emplace(std::move(events));
    changed_.notify_all();
    co_return Result<void>();
  }
  void send(std::string) override {}
  void disconnect() override {
    std::lock_guard lock(mutex_);
    ++disconnects_;
    changed_.notify_all();
  }
  // Gives a copy of the sender, or nothing if no link came within ten seconds; the caller asserts
  // on that.
  std::optional<async::Sender<LinkEvent>> wait_for_link() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return link_.has_value(); });
    return link_;
  }
  bool wait_for_disconnect() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return disconnects_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<async::Sender<LinkEvent>> link_;
  int disconnects_ = 0;
};

TEST(Scheduler, AStopThatComesWithALineFromTheLinkStillEndsTheLoop) {
  // Both orders are tried, because a stop must survive whether the line reaches the loop after it
  // or before it.
  for (bool stop_first : {true, false}) {
    Bench b;  // for its store
    b.add_run_task("t_a", "2026-12-16T10:00");
    auto hub = std::make_shared<LinkingHub>();
    async::Runtime runtime;
    const ScheduleHandle handle =
        start_scheduler(runtime, SchedulerOptions{b.dir.path(), b.host, hub, &utc(), [] { return kNow; }});
    handle.changed();  // the run starts and links
    std::optional<async::Sender<LinkEvent>> link = hub->wait_for_link();
    ASSERT_TRUE(link);
    // Both in one turn of the loop.
    boost::asio::post(runtime.executor(), [&handle, &link, stop_first] {
      if (stop_first) handle.stop();
      // A line that means nothing to the runner; only its arrival next to the stop matters.
      link->send(LinkEvent{false, R"({"method":"noise"})"});
      if (!stop_first) handle.stop();
    });
    // The hub never answers thread/start and the clock stands still, so the run can't end and the
    // link can't time out. A disconnect can therefore only come from the stop.
    const bool ended = hub->wait_for_disconnect();
    EXPECT_TRUE(ended) << "the stop was dropped; it came first: " << stop_first;
    // If the stop was lost the loop is still running, so it is told again before the drain.
    if (!ended) handle.stop();
    runtime.drain();
  }
}

}  // namespace service_test
}  // namespace zqv::schedule
