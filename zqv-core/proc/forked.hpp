#pragma once
// One piece of work in a forked child: whatever the work does to its memory,
// or however it crashes, only the child suffers, and the parent gets the
// child's answer, or learns that it ran out of time or stopped. The child sees
// a copy of the parent as it was at the fork (copy-on-write), so nothing it
// changes reaches the parent or the next child. fork() copies only the
// calling thread: from a process with other threads running, the work must
// take no lock that another thread may have held at the fork (glibc's malloc
// is safe), and a time limit ends a child that does all the same.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zqv::proc {

struct ForkedOptions {
  // The child is killed when it hasn't answered by then.
  std::optional<std::chrono::nanoseconds> time_limit;
  // The child's address-space limit (RLIMIT_AS); ignored under AddressSanitizer.
  std::optional<std::uint64_t> address_space;
  // The child has no standard input, writes its standard output to /dev/null,
  // dumps no core and dies with the parent.
  bool quiet = false;
  // The child closes every descriptor it inherited beyond the standard three,
  // so none of the parent's pipes or sockets stays open while it works.
  bool close_inherited = false;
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

// What a prepared child does with the request it gets.
using ForkedHandler = std::function<std::string(const std::string& request)>;

// A child forked ahead of its work: it prepares at once and then waits for a
// request, so the preparation is done by the time the request comes. Once it
// has answered, it prepares afresh for the next request, so one child serves
// any number of them, each with a preparation of its own, and none pays for a
// fork. A child that ran out of time or stopped is gone; a new one is started
// for what comes next. The options' time limit is not used here; each `ask`
// gives its own.
class ForkedChild {
 public:
  ForkedChild() = default;
  ForkedChild(ForkedChild&& other) noexcept;
  ForkedChild& operator=(ForkedChild&& other) noexcept;
  ~ForkedChild();  // kills and reaps a child that is still there

  static ForkedChild start(const std::function<ForkedHandler()>& prepare, const ForkedOptions& options = {});

  // Whether there is a child waiting for a request.
  bool waiting() const { return pid_ >= 0 && !reaped_; }

  // Sends the request and gives the answer, at most `time_limit` from now; a
  // child asked before it finished preparing gets no extra time. A child that
  // doesn't answer in time, or stops, is killed and reaped.
  ForkedEnd ask(const std::string& request, std::optional<std::chrono::nanoseconds> time_limit);

  // `ask` in two steps, so that several children work at once: `send` hands
  // over the request (what the socket doesn't take yet goes while waiting
  // for the answer), `answer` waits for it as `ask` does.
  void send(const std::string& request);
  ForkedEnd answer(std::optional<std::chrono::nanoseconds> time_limit);

 private:
  void finish();
  void send_some();

  int pid_ = -1;
  int channel_ = -1;  // a socket: the request out, the answer back
  int handle_ = -1;   // pidfd
  bool reaped_ = true;
  std::string not_run_;   // why there is no child
  std::string outgoing_;  // the framed request being sent
  std::size_t sent_ = 0;  // of outgoing_
};

// Each piece of work in a child of its own, all at the same time; the ends
// in the order of the works. The options' time limit counts for every child
// from the start.
std::vector<ForkedEnd> run_forked_together(const std::vector<std::function<std::string()>>& works,
                                           const ForkedOptions& options = {});

}  // namespace zqv::proc
