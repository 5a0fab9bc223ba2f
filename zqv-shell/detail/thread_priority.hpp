#pragma once
// Keeps the app's threads at normal priority, and those of the web
// processes WebKit starts for it. WebKit makes the thread that receives each
// of its IPC connections real-time (SCHED_RR), itself or through
// RealtimeKit, whose grant may come later. A real-time thread that waits for
// a lock held by a thread of normal priority never lets it in: the
// allocator's lock spins with sched_yield, and a yield goes only to another
// real-time thread. On two cores the receive thread spun so until the
// kernel's real-time limit, nearly a second, while the main thread, runnable
// on that core, drew nothing and took no events. A real-time thread of the
// web process keeps the app's threads, and the page's own, off a core the
// same way.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zqv::shell {

struct DemotedThread {
  pid_t tid = 0;
  std::string name;
  pid_t process = 0;  // the process the thread belongs to
  std::string process_name;
};

// Gives every thread of this process with a real-time policy (SCHED_FIFO,
// SCHED_RR) the normal one again (lowering needs no privilege), and every
// such thread of the child processes whose name begins with
// `children_named` (a child of the same user, so no privilege either); the
// threads it changed.
std::vector<DemotedThread> drop_real_time_threads(std::string_view children_named = {});

}  // namespace zqv::shell
