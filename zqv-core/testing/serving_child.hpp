#pragma once
// Waiting for a child server a test started: up once it says so (its pid
// file, a line of its log, its port answering...) while it still runs.
// A child that ends first, typically because its port was taken, is reaped
// and reported, so the caller can start it again elsewhere.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace zqv::test {

// True once `ready()` holds while the child `pid` runs; false when the child
// ends first (reaped) or `limit` passes (killed and reaped).
template <class Ready>
bool wait_until_serving(pid_t pid, Ready&& ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  if (pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

}  // namespace zqv::test
