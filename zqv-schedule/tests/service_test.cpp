#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-schedule/operations.hpp"
#include "zqv-schedule/service.hpp"
#include "zqv-schedule/tests/fixture.hpp"

namespace zqv::schedule {
namespace {

using fixture::kNow;
using fixture::utc;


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
    cv.notify_all();
  }
  bool wait_for_notices(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return notices.size() >= n; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  int changes = 0;
  std::vector<std::string> notices;
};

TEST(Scheduler, SettlesAtStartAndSeesTheOtherProcessByTheStamp) {
  test::TempDir dir;
  const ScheduleStore store{dir.path()};
  auto host = std::make_shared<Host>();
  Scheduler scheduler(store, utc(), host);
  scheduler.settle(kNow);
  EXPECT_TRUE(std::filesystem::exists(dir / "lock"));
  EXPECT_FALSE(std::filesystem::exists(store.file()));
  EXPECT_EQ(host->changes, 0);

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
  Scheduler again(store, utc(), host);
  again.settle(kNow);
  EXPECT_EQ(host->changes, 1);
  EXPECT_EQ(again.state().doc.runs[0].state, RunState::failed);
  EXPECT_EQ(again.state().doc.runs[0].summary, "The app closed before it finished.");
  EXPECT_EQ(again.state().doc.runs[0].ended_ms, kNow);
  EXPECT_EQ(again.state().doc.runs[1].reason, MissReason::off);

  // A follow-up added by another process reaches the scheduler on its next tick.
  ASSERT_TRUE(add_followup(store, "th", FollowupKind::remind, "tea", kNow + 1000, std::nullopt, kNow));
  again.tick(kNow);
  EXPECT_EQ(host->changes, 2);
  EXPECT_TRUE(host->notices.empty());
  again.tick(kNow + 1000);
  EXPECT_EQ(host->notices, std::vector<std::string>{"tea"});
  EXPECT_EQ(load_followups(store).followups[0].state, RunState::done);
}

TEST(Scheduler, TheLoopFiresOnAChangeAndEndsOnStop) {
  test::TempDir dir;
  auto host = std::make_shared<Host>();
  async::Runtime runtime;
  std::atomic<std::int64_t> clock{kNow};
  const ScheduleHandle handle = start_scheduler(
      runtime, SchedulerOptions{dir.path(), host, &utc(), [&] { return clock.load(); }});
  ASSERT_TRUE(add_followup({dir.path()}, "th", FollowupKind::remind, "stretch", kNow + 60000, std::nullopt, kNow));
  clock = kNow + 60000;
  handle.changed();
  ASSERT_TRUE(host->wait_for_notices(1));
  EXPECT_EQ(host->notices, std::vector<std::string>{"stretch"});
  handle.stop();
  handle.stop();     // discarded
  handle.changed();  // discarded
  runtime.drain();
}

}  // namespace
}  // namespace zqv::schedule
