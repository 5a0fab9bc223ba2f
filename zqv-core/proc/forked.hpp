#pragma once
// One piece of work in a forked child: whatever the work does to its memory,
// or however it crashes, only the child suffers, and the parent gets the
// child's answer, or learns that it ran out of time or stopped. The child sees
// a copy of the parent as it was at the fork (copy-on-write), so nothing it
// changes reaches the parent or the next child. Call it only from a process
// that has no other threads running, as fork() copies only the calling thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zqv::proc {

struct ForkedOptions {
  // The child is killed when it hasn't answered by then.
  std::optional<std::chrono::nanoseconds> time_limit;
  // The child's address-space limit (RLIMIT_AS); ignored under AddressSanitizer.
  std::optional<std::uint64_t> address_space;
  // The child has no standard input, writes its standard output to /dev/null,
  // dumps no core and dies with the parent.
  bool quiet = false;
};

struct ForkedEnd {
  enum class Kind : std::uint8_t {
    answered,   // `answer` is what the work returned
    timed_out,  // killed at the time limit
    stopped,    // it crashed, was killed by a signal, or ended without a whole answer
    not_run,    // no child could be made; `reason` says why
  };
  Kind kind = Kind::stopped;
  std::string answer;
  std::string reason;
};

ForkedEnd run_forked(const std::function<std::string()>& work, const ForkedOptions& options = {});

}  // namespace zqv::proc
