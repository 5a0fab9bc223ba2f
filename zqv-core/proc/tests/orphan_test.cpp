// A child must not outlive us even when we are killed outright. This test
// starts a copy of this test binary as a helper; the helper starts a
// grandchild through spawn() and is then SIGKILLed. The grandchild must die
// with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-core/proc/lines.hpp"
#include "zqv-core/proc/pidfd.hpp"

namespace zqv::proc {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHelperVariable = "ZQV_PROC_TEST_SPAWN_HELPER";

// In helper mode this runs before main: start the grandchild, report its id
// on standard output, then wait to be killed.
[[maybe_unused]] const bool helper_mode = [] {
  if (!std::getenv(kHelperVariable)) return false;
  asio::io_context io;
  auto grandchild = spawn(Command{.program = "/bin/sh", .args = {"-c", "exec sleep 60"}}, io.get_executor());
  if (!grandchild) _exit(2);
  std::printf("%d\n", static_cast<int>(grandchild->id()));
  std::fflush(stdout);
  for (;;) pause();
}();

TEST(Orphans, AGrandchildDiesWhenItsParentIsKilled) {
  asio::io_context io;
  Command helper{.program = "/proc/self/exe", .env = {{kHelperVariable, "1"}}};
  helper.out = Stdio::Pipe;
  auto child = spawn(helper, io.get_executor());
  ASSERT_TRUE(child) << child.error().full_text();

  LineReader out(*child->take_stdout());
  auto line = async::block_on(io, out.next());
  ASSERT_TRUE(line && *line) << "the helper reports its grandchild";
  auto grandchild = PidFd::open(std::stoi(**line));
  ASSERT_TRUE(grandchild) << grandchild.error().message();
  ASSERT_FALSE(grandchild->has_exited());

  ASSERT_TRUE(child->kill());
  EXPECT_EQ(async::block_on(io, child->wait())->signal, SIGKILL);

  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = grandchild->has_exited();
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "grandchild " << grandchild->pid() << " outlived its parent";
  if (!gone) (void)grandchild->send_signal(SIGKILL);
}

}  // namespace
}  // namespace zqv::proc
