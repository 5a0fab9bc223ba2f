/*
 * Starts child processes and follows each one to its end. `spawn` resolves the program, checks the
 * strings, prepares the stream ends and passes a plan to the launcher, then wraps the returned pid
 * and pidfd in a `Child`. Waiting, stopping and destruction all go through `try_reap`, which
 * collects the exit status once and keeps it for later callers. The pidfd both wakes a waiting
 * coroutine and is the target for signals.
 */
#include "zqv-core/proc/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/posix/descriptor_base.hpp>

#include "zqv-core/async/select.hpp"
#include "zqv-core/proc/detail/pidfd_calls.hpp"
#include "zqv-core/proc/detail/session.hpp"
#include "zqv-core/proc/detail/spawner.hpp"
#include "zqv-core/proc/find_program.hpp"
#include "zqv-core/proc/inherited.hpp"
#include "zqv-core/proc/unique_fd.hpp"

namespace zqv::proc {

// Signals without an abbreviation, such as the real-time ones, give a null name and are shown by
// number alone.
std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit code {}", *code);
  if (signal) {
    const char* name = sigabbrev_np(*signal);
    return name ? fmt::format("signal {} (SIG{})", *signal, name) : fmt::format("signal {}", *signal);
  }
  return "unknown end";
}

struct Child::Impl {
  Impl(async::Executor executor, pid_t pid, int pidfd) : pid(pid), process(std::move(executor), pidfd) {}

  // The pidfd, kept open after the reap so that signals fail with ESRCH
  // instead of finding a newcomer with the same id.
  int pidfd() { return process.native_handle(); }

  // Gives an error, nullopt while the process runs, or the status. The lock spans the wait and the
  // store, so of two callers one reaps and the other finds `status`; a second waitid would fail
  // with ECHILD.
  Result<std::optional<ExitStatus>> try_reap() {
    std::lock_guard lock(mutex);
    if (status) return status;
    siginfo_t info = {};
    int rc;
    do {
      rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd()), &info, WEXITED | WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return fail(fmt::format("waiting for process {}: {}", pid, std::strerror(errno)));
    // With WNOHANG, waitid also returns 0 when nothing has ended yet; only the zeroed si_pid tells
    // that case apart.
    if (info.si_pid == 0) return std::optional<ExitStatus>();
    ExitStatus ended;
    // si_code decides how si_status is read: exit(3) gives code = 3, death by SIGKILL gives signal
    // = 9. A core dump also takes the signal branch.
    if (info.si_code == CLD_EXITED) {
      ended.code = info.si_status;
    } else {
      ended.signal = info.si_status;
    }
    status = ended;
    // What the child left behind in its session goes with it.
    if (own_session) detail::end_session(pid);
    return status;
  }

  pid_t pid;
  asio::posix::stream_descriptor process;  // the pidfd: readable once the process ends
  std::mutex mutex;
  std::optional<ExitStatus> status;
  bool kill_on_drop = true;
  bool own_session = false;
  std::optional<StdinWriter> in;
  std::optional<Pipe> out;
  std::optional<Pipe> err;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;

// The child held so far moves into `dropped`, whose destructor runs at the end of the block, so
// the old process gets the same treatment as in ~Child.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Child::~Child() {
  if (!impl_) return;
  auto reaped = impl_->try_reap();
  if (!reaped || *reaped) return;  // ended (or not ours to reap any more)
  if (impl_->kill_on_drop) {
    detail::pidfd_send_signal(impl_->pidfd(), SIGKILL);
    if (impl_->own_session) detail::end_session(impl_->pid);
  }
  // SIGKILL takes effect asynchronously, so the process may still be there; if it is already gone,
  // no handover is needed.
  reaped = impl_->try_reap();
  if (!reaped || *reaped) return;
  // release() gives up the descriptor without closing it, so the pidfd outlives Impl and belongs
  // to the adopter.
  detail::adopt_orphan(impl_->process.release());
}

pid_t Child::id() const { return impl_->pid; }

// Moving out of an optional would leave it engaged; exchanging it with nullopt makes a second take
// come back empty.
std::optional<StdinWriter> Child::take_stdin() { return std::exchange(impl_->in, std::nullopt); }
std::optional<Pipe> Child::take_stdout() { return std::exchange(impl_->out, std::nullopt); }
std::optional<Pipe> Child::take_stderr() { return std::exchange(impl_->err, std::nullopt); }

Result<std::optional<ExitStatus>> Child::try_wait() { return impl_->try_reap(); }

async::Task<Result<ExitStatus>> Child::wait() {
  Impl& child = *impl_;
  // Reaping comes before the first wait, so a process that has already ended returns at once.
  // Readability only reports the end; the next round fetches the status.
  for (;;) {
    ZQV_CO_TRY(auto reaped, child.try_reap());
    if (reaped) co_return *reaped;
    co_await child.process.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
  }
}

Result<void> Child::signal(int signal) {
  {
    // Held just to read `status`. The process may be reaped between the unlock and the send; that
    // shows up as ESRCH, which counts as success.
    std::lock_guard lock(impl_->mutex);
    if (impl_->status) return ok();
  }
  if (detail::pidfd_send_signal(impl_->pidfd(), signal) == 0 || errno == ESRCH) return ok();
  return fail(fmt::format("signalling process {}: {}", impl_->pid, std::strerror(errno)));
}

Result<void> Child::terminate() { return signal(SIGTERM); }
Result<void> Child::kill() { return signal(SIGKILL); }

async::Task<Result<ExitStatus>> Child::stop(std::chrono::steady_clock::duration grace) {
  auto now = try_wait();
  if (now && *now) co_return **now;
  (void)terminate();
  // If `ended` is empty, SIGKILL follows, and the last wait has no time limit.
  if (auto ended = co_await async::with_timeout(wait(), grace)) co_return std::move(*ended);
  (void)kill();
  co_return co_await wait();
}

void Child::set_kill_on_drop(bool kill) { impl_->kill_on_drop = kill; }

namespace {

// Our end stays close-on-exec, so no other child inherits it; the child's
// end is moved above 2 so that installing it as 0, 1 or 2 can't overwrite
// another one.
struct StreamEnds {
  UniqueFd ours;
  UniqueFd theirs;
};

// Takes ownership of `fd`, which closes on return whether or not the copy succeeds. If our own
// stdout was closed, a new descriptor may be 1; the copy is the lowest free number from 3 up.
Result<UniqueFd> above_stdio(int fd) {
  UniqueFd original(fd);
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(fmt::format("preparing the standard streams: {}", std::strerror(errno)));
  return UniqueFd(moved);
}

// Inherit leaves both ends empty and Null fills only `theirs`. For a pipe, `child_reads` picks the
// direction: true (stdin) gives the child fds[0] and keeps fds[1] here.
Result<StreamEnds> make_stream(Stdio mode, bool child_reads) {
  StreamEnds ends;
  if (mode == Stdio::Inherit) return ends;
  if (mode == Stdio::Null) {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("opening /dev/null: {}", std::strerror(errno)));
    ZQV_TRY(ends.theirs, above_stdio(fd));
    return ends;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("creating a pipe: {}", std::strerror(errno)));
  int read_end = fds[0];
  int write_end = fds[1];
  // Owned before the next step can return early, so a failure there closes this end too.
  UniqueFd ours(child_reads ? write_end : read_end);
  ZQV_TRY(ends.theirs, above_stdio(child_reads ? read_end : write_end));
  ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
  // O_NONBLOCK was set on our end alone; the two ends of a pipe have separate status flags, so the
  // child's stays blocking.
  ends.ours = std::move(ours);
  return ends;
}

// exec takes C strings, which stop at the first NUL: "a\0b" would reach the child as "a".
Result<void> check_no_nul(const std::string& word, const char* what) {
  if (word.find('\0') != std::string::npos) return fail(fmt::format("{} holds a NUL byte", what));
  return ok();
}

Result<std::filesystem::path> resolve_program(const Command& command) {
  if (command.program.find('/') != std::string::npos) return find_program(command.program);
  if (auto path = command_search_path(command)) {
    return find_program(command.program, split_search_path(*path));
  }
  return find_program(command.program);
}

}  // namespace

Result<Child> spawn(const Command& command, async::Executor executor) {
  ZQV_TRY(std::filesystem::path program, resolve_program(command));

  detail::LaunchPlan plan;
  plan.path = program.string();
  plan.argv.push_back(command.arg0.value_or(command.program));
  plan.argv.insert(plan.argv.end(), command.args.begin(), command.args.end());
  for (const auto& word : plan.argv) ZQV_CHECK(check_no_nul(word, "an argument"));
  ZQV_TRY(plan.envp, build_environment(command, inherited_environment()));
  if (command.cwd) {
    plan.cwd = command.cwd->string();
    ZQV_CHECK(check_no_nul(*plan.cwd, "the working folder"));
  }

  ZQV_TRY(StreamEnds in, make_stream(command.in, true));
  ZQV_TRY(StreamEnds out, make_stream(command.out, false));
  ZQV_TRY(StreamEnds err, make_stream(command.err, false));
  // The plan only borrows these numbers; `in`, `out` and `err` must stay alive until launch
  // returns.
  plan.stdio[0] = in.theirs.get();
  plan.stdio[1] = out.theirs.get();
  plan.stdio[2] = err.theirs.get();
  plan.new_session = command.own_session;

  ZQV_TRY(detail::Launched launched, detail::launch(plan));
  // The child's ends close with `in`, `out` and `err`; only the child holds them now.

  auto impl = std::make_unique<Child::Impl>(executor, launched.pid, launched.pidfd);
  impl->kill_on_drop = command.kill_on_drop;
  impl->own_session = command.own_session;
  // `ours` is set only for Stdio::Pipe, so for the other modes the take_ methods return nullopt.
  if (in.ours) impl->in.emplace(Pipe(executor, in.ours.release()));
  if (out.ours) impl->out.emplace(executor, out.ours.release());
  if (err.ours) impl->err.emplace(executor, err.ours.release());
  return Child(std::move(impl));
}

}  // namespace zqv::proc
