#include "zqv-shell/detail/thread_priority.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace zqv::shell {
namespace {

TEST(ThreadPriority, ARealTimeThreadOfTheProcessGetsTheNormalPolicy) {
  struct Started {
    pid_t tid;
    bool real_time;
  };
  std::promise<Started> started;
  std::promise<void> done;
  std::thread helper([&, until = done.get_future()] {
    pthread_setname_np(pthread_self(), "receive-test");
    const sched_param rr{.sched_priority = 1};
    const bool real_time = pthread_setschedparam(pthread_self(), SCHED_RR, &rr) == 0;
    started.set_value({gettid(), real_time});
    until.wait();  // asleep: a spinning real-time thread could keep this test off its core
  });
  const Started thread = started.get_future().get();
  if (!thread.real_time) {
    done.set_value();
    helper.join();
    GTEST_SKIP() << "this process may not make a thread real-time here";
  }

  const std::vector<DemotedThread> demoted = drop_real_time_threads();
  const int policy = sched_getscheduler(thread.tid);
  const bool left = !drop_real_time_threads().empty();
  done.set_value();
  helper.join();
  ASSERT_EQ(demoted.size(), 1u);
  EXPECT_EQ(demoted[0].tid, thread.tid);
  EXPECT_EQ(demoted[0].name, "receive-test");
  EXPECT_EQ(policy, SCHED_OTHER);
  EXPECT_FALSE(left) << "nothing is left to change";
}

}  // namespace
}  // namespace zqv::shell
