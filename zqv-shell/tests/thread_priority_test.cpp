/*
 * Makes threads real-time on purpose, in this process and in forked children, then calls
 * `drop_real_time_threads` and asks the kernel which policy each has. The system may refuse a
 * real-time policy, so each test first learns whether it was granted and skips if not. The threads
 * sleep but stay alive until checked, since an ended thread has no policy to ask for.
 */
#include "zqv-shell/detail/thread_priority.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
  // `done` must be set before the join here too, or the helper would wait forever and the join
  // with it.
  if (!thread.real_time) {
    done.set_value();
    helper.join();
    GTEST_SKIP() << "this process may not make a thread real-time here";
  }

  // The results are collected first and checked after the join: a failing `ASSERT_EQ` returns at
  // once, and destroying a thread that is still joinable ends the program.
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

// A child process named `name` whose one thread is real-time, asleep until
// it is ended; ended with the object.
class RealTimeChild {
 public:
  explicit RealTimeChild(const char* name) {
    int ready[2];
    // Leaves `pid_` at -1 and `real_time_` false, so the test skips and the destructor has nothing
    // to end.
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The kernel keeps 15 bytes of a name; "WebKitTestProc" has 14 and fits whole.
      prctl(PR_SET_NAME, name);
      const sched_param rr{.sched_priority = 1};
      const char made = sched_setscheduler(0, SCHED_RR, &rr) == 0 ? 1 : 0;
      (void)!write(ready[1], &made, 1);
      // The child must never return from the constructor, or it would run the tests a second time.
      for (;;) pause();
    }
    // With the parent's write end closed, the read below returns 0 instead of hanging if the child
    // dies early. That read also holds the constructor until the name and policy are set.
    close(ready[1]);
    char made = 0;
    real_time_ = pid_ > 0 && read(ready[0], &made, 1) == 1 && made == 1;
    close(ready[0]);
  }
  ~RealTimeChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would end and reap the same process id twice.
  RealTimeChild(const RealTimeChild&) = delete;
  RealTimeChild& operator=(const RealTimeChild&) = delete;

  pid_t pid() const { return pid_; }
  bool real_time() const { return real_time_; }

 private:
  pid_t pid_ = -1;
  bool real_time_ = false;
};

TEST(ThreadPriority, TheRealTimeThreadsOfTheChildrenNamedSoGetTheNormalPolicy) {
  const RealTimeChild web("WebKitTestProc");
  const RealTimeChild other("other-child");
  if (!web.real_time() || !other.real_time()) GTEST_SKIP() << "a process may not make a thread real-time here";

  const std::vector<DemotedThread> demoted = drop_real_time_threads("WebKit");
  // The child has one thread, whose thread id equals the process id.
  const auto of_web =
      std::find_if(demoted.begin(), demoted.end(), [&](const DemotedThread& t) { return t.tid == web.pid(); });
  ASSERT_NE(of_web, demoted.end());
  EXPECT_EQ(of_web->process, web.pid());
  EXPECT_EQ(of_web->process_name, "WebKitTestProc");
  EXPECT_EQ(sched_getscheduler(web.pid()), SCHED_OTHER);
  EXPECT_EQ(sched_getscheduler(other.pid()) & ~SCHED_RESET_ON_FORK, SCHED_RR) << "only the children named so";
  // `other` is still real-time at this point, so an empty result shows that children were left
  // out, not that nothing was left to demote.
  EXPECT_EQ(drop_real_time_threads().size(), 0u) << "without a name, no child is looked at";
}

}  // namespace
}  // namespace zqv::shell
