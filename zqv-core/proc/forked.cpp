#include "zqv-core/proc/forked.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "zqv-core/proc/detail/pidfd_calls.hpp"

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

std::string frame(const std::string& bytes) { return std::to_string(bytes.size()) + "\n" + bytes; }

enum class Framed : std::uint8_t { whole, partial, broken };

// Whether `received` is one whole frame: its length in decimal, a line feed,
// then exactly that many bytes.
Framed framed(const std::string& received) {
  const std::size_t newline = received.find('\n');
  if (newline == std::string::npos) return received.size() > 20 ? Framed::broken : Framed::partial;
  if (newline == 0 || newline > 20) return Framed::broken;
  std::size_t length = 0;
  for (std::size_t i = 0; i < newline; ++i) {
    if (received[i] < '0' || received[i] > '9') return Framed::broken;
    length = length * 10 + static_cast<std::size_t>(received[i] - '0');
  }
  const std::size_t body = received.size() - newline - 1;
  if (body < length) return Framed::partial;
  return body == length ? Framed::whole : Framed::broken;
}

std::string unframe(const std::string& received) { return received.substr(received.find('\n') + 1); }

// The child's read of its next request; none when the parent went away.
std::optional<std::string> read_request(int channel) {
  std::string received;
  char buffer[65536];
  for (;;) {
    const Framed state = framed(received);
    if (state == Framed::whole) return unframe(received);
    if (state == Framed::broken) return std::nullopt;
    const ssize_t n = ::read(channel, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

[[noreturn]] void child(int channel, const std::function<ForkedHandler()>& prepare, const ForkedOptions& options,
                        pid_t parent) {
  if (options.quiet) quiet_child(parent);
  if (options.close_inherited) {
    if (channel != 3) {
      if (::dup2(channel, 3) < 0) ::_exit(1);
      channel = 3;
    }
    ::close_range(4, ~0U, 0);
  }
  if (kLimitMemory && options.address_space) {
    rlimit limit{*options.address_space, *options.address_space};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  // Nothing may leave this block: an exception unwinding out of it would
  // carry on in the parent's code, in the child. Each answer is framed by its
  // length, so a child that dies halfway is told apart from one that finished.
  // The parent closing the channel is the end.
  bool ok = false;
  try {
    for (;;) {
      const ForkedHandler handler = prepare();
      std::optional<std::string> request = read_request(channel);
      if (!request) {
        ok = true;
        break;
      }
      if (!write_all(channel, frame(handler(*request)))) break;
    }
  } catch (...) {
  }
  std::fflush(nullptr);
  ::_exit(ok ? 0 : 1);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ForkedChild::ForkedChild(ForkedChild&& other) noexcept { *this = std::move(other); }

ForkedChild& ForkedChild::operator=(ForkedChild&& other) noexcept {
  if (this != &other) {
    finish();
    pid_ = std::exchange(other.pid_, -1);
    channel_ = std::exchange(other.channel_, -1);
    handle_ = std::exchange(other.handle_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    not_run_ = std::move(other.not_run_);
    outgoing_ = std::move(other.outgoing_);
    sent_ = std::exchange(other.sent_, 0);
  }
  return *this;
}

ForkedChild::~ForkedChild() { finish(); }

void ForkedChild::finish() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  close_fd(channel_);
  close_fd(handle_);
  pid_ = -1;
  outgoing_.clear();
  sent_ = 0;
}

ForkedChild ForkedChild::start(const std::function<ForkedHandler()>& prepare, const ForkedOptions& options) {
  ForkedChild made;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    made.not_run_ = std::strerror(errno);
    return made;
  }
  const pid_t parent = ::getpid();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    made.not_run_ = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return made;
  }
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1], prepare, options, parent);
  }
  ::close(fds[1]);
  made.pid_ = pid;
  made.reaped_ = false;
  made.channel_ = fds[0];
  ::fcntl(made.channel_, F_SETFL, ::fcntl(made.channel_, F_GETFL) | O_NONBLOCK);
  // The child is still ours to reap, so its id can't be reused before waitpid.
  made.handle_ = detail::pidfd_open(pid);
  return made;
}

void ForkedChild::send_some() {
  while (sent_ < outgoing_.size()) {
    const ssize_t n = ::send(channel_, outgoing_.data() + sent_, outgoing_.size() - sent_, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      sent_ = outgoing_.size();  // the child is gone; its end tells the rest
      return;
    }
    sent_ += static_cast<std::size_t>(n);
  }
}

void ForkedChild::send(const std::string& request) {
  if (!waiting()) return;
  outgoing_ = frame(request);
  sent_ = 0;
  // As much of the request as the socket takes now; the rest as it drains,
  // so a child that never reads can't hold the parent past the deadline.
  send_some();
}

ForkedEnd ForkedChild::ask(const std::string& request, std::optional<std::chrono::nanoseconds> time_limit) {
  send(request);
  return answer(time_limit);
}

ForkedEnd ForkedChild::answer(std::optional<std::chrono::nanoseconds> time_limit) {
  using Clock = std::chrono::steady_clock;
  ForkedEnd end;
  if (!waiting()) {
    end.kind = ForkedEnd::Kind::not_run;
    end.reason = not_run_.empty() ? "the child is gone" : not_run_;
    return end;
  }
  const std::optional<Clock::time_point> deadline =
      time_limit ? std::optional(Clock::now() + std::chrono::duration_cast<Clock::duration>(*time_limit))
                 : std::nullopt;

  std::string received;
  bool channel_open = true;
  bool exited = false;
  bool timed_out = false;
  char buffer[65536];
  while (channel_open || !exited) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    const short want = static_cast<short>(POLLIN | (sent_ < outgoing_.size() ? POLLOUT : 0));
    pollfd polls[2] = {{channel_open ? channel_ : -1, want, 0}, {exited ? -1 : handle_, POLLIN, 0}};
    const int ready = ::poll(polls, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (polls[0].revents & POLLOUT) send_some();
    if (polls[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(channel_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        channel_open = false;
      } else {
        received.append(buffer, static_cast<std::size_t>(n));
        // A whole answer is all there is to wait for: the child then
        // prepares for the next request, or is ended with the last.
        if (framed(received) == Framed::whole) {
          end.kind = ForkedEnd::Kind::answered;
          end.answer = unframe(received);
          return end;
        }
      }
    }
    if (polls[1].revents != 0) exited = true;
    // Without a pidfd, the end of the channel is the end of the child.
    if (handle_ < 0 && !channel_open) exited = true;
  }
  finish();
  end.kind = timed_out ? ForkedEnd::Kind::timed_out : ForkedEnd::Kind::stopped;
  return end;
}

namespace {

ForkedChild child_for(const std::function<std::string()>& work, const ForkedOptions& options) {
  return ForkedChild::start([&]() -> ForkedHandler { return [&](const std::string&) { return work(); }; }, options);
}

}  // namespace

ForkedEnd run_forked(const std::function<std::string()>& work, const ForkedOptions& options) {
  ForkedChild child = child_for(work, options);
  return child.ask({}, options.time_limit);
}

std::vector<ForkedEnd> run_forked_together(const std::vector<std::function<std::string()>>& works,
                                           const ForkedOptions& options) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  std::vector<ForkedChild> children;
  children.reserve(works.size());
  for (const auto& work : works) {
    children.push_back(child_for(work, options));
    children.back().send({});
  }
  std::vector<ForkedEnd> ends;
  ends.reserve(children.size());
  for (ForkedChild& child : children) {
    std::optional<std::chrono::nanoseconds> left;
    // A child that finished while an earlier one was waited for still has
    // a moment to be read.
    if (options.time_limit)
      left = std::max<std::chrono::nanoseconds>(*options.time_limit - (Clock::now() - started),
                                                std::chrono::milliseconds(1));
    ends.push_back(child.answer(left));
  }
  return ends;
}

}  // namespace zqv::proc
