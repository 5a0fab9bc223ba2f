#pragma once
// Keeps this process's threads at normal priority. WebKit makes the thread
// that receives each of its IPC connections real-time (SCHED_RR), itself or
// through RealtimeKit, whose grant may come later. A real-time thread that
// waits for a lock held by a thread of normal priority never lets it in:
// the allocator's lock spins with sched_yield, and a yield goes only to
// another real-time thread. On two cores the receive thread spun so until
// the kernel's real-time limit, nearly a second, while the main thread,
// runnable on that core, drew nothing and took no events.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zqv::shell {

struct DemotedThread {
  pid_t tid = 0;
  std::string name;
};

// Gives every thread of this process with a real-time policy (SCHED_FIFO,
// SCHED_RR) the normal one again (lowering needs no privilege); the threads
// it changed.
std::vector<DemotedThread> drop_real_time_threads();

}  // namespace zqv::shell
