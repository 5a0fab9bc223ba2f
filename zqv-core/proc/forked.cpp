#include "zqv-core/proc/forked.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zqv-core/proc/detail/pidfd_calls.hpp"
#include "zqv-core/proc/unique_fd.hpp"

namespace zqv::proc {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;  // the sanitizer reserves far more address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif
#else
constexpr bool kLimitMemory = true;
#endif

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void quiet_child(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);  // the parent ended before the line above
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::close(null);
  }
}

[[noreturn]] void child(int out, const std::function<std::string()>& work, const ForkedOptions& options,
                        pid_t parent) {
  if (options.quiet) quiet_child(parent);
  if (kLimitMemory && options.address_space) {
    rlimit limit{*options.address_space, *options.address_space};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  // Nothing may leave this block: an exception unwinding out of it would
  // carry on in the parent's code, in the child. The answer is framed by its
  // length, so a child that dies halfway is told apart from one that finished.
  bool ok = false;
  try {
    const std::string answer = work();
    ok = write_all(out, std::to_string(answer.size()) + "\n" + answer);
  } catch (...) {
  }
  std::fflush(nullptr);
  ::_exit(ok ? 0 : 1);
}

std::optional<std::string> unframe(const std::string& received) {
  const std::size_t newline = received.find('\n');
  if (newline == std::string::npos || newline == 0 || newline > 20) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < newline; ++i) {
    if (received[i] < '0' || received[i] > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(received[i] - '0');
  }
  if (received.size() - newline - 1 != length) return std::nullopt;
  return received.substr(newline + 1);
}

}  // namespace

ForkedEnd run_forked(const std::function<std::string()>& work, const ForkedOptions& options) {
  using Clock = std::chrono::steady_clock;
  ForkedEnd end;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    end.kind = ForkedEnd::Kind::not_run;
    end.reason = std::strerror(errno);
    return end;
  }
  UniqueFd in(fds[0]);
  const pid_t parent = ::getpid();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    end.kind = ForkedEnd::Kind::not_run;
    end.reason = std::strerror(errno);
    ::close(fds[1]);
    return end;
  }
  if (pid == 0) {
    in.reset();
    child(fds[1], work, options, parent);
  }
  ::close(fds[1]);
  // The child is still ours to reap, so its id can't be reused before waitpid.
  UniqueFd handle(detail::pidfd_open(pid));
  const std::optional<Clock::time_point> deadline =
      options.time_limit ? std::optional(Clock::now() + std::chrono::duration_cast<Clock::duration>(*options.time_limit))
                         : std::nullopt;

  std::string received;
  bool pipe_open = true;
  bool exited = false;
  bool timed_out = false;
  char buffer[65536];
  while (pipe_open || !exited) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd polls[2] = {{pipe_open ? in.get() : -1, POLLIN, 0}, {exited ? -1 : handle.get(), POLLIN, 0}};
    const int ready = ::poll(polls, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (polls[0].revents != 0) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) pipe_open = false;
      else received.append(buffer, static_cast<std::size_t>(n));
    }
    if (polls[1].revents != 0) exited = true;
    // Without a pidfd, the end of the pipe is the end of the child.
    if (!handle && !pipe_open) exited = true;
  }
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    end.kind = ForkedEnd::Kind::timed_out;
    return end;
  }
  std::optional<std::string> answer = unframe(received);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !answer) {
    end.kind = ForkedEnd::Kind::stopped;
    return end;
  }
  end.kind = ForkedEnd::Kind::answered;
  end.answer = std::move(*answer);
  return end;
}

}  // namespace zqv::proc
