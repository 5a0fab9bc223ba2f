// Every child is started from one long-lived thread. The child asks the
// kernel for SIGKILL when its parent dies (PR_SET_PDEATHSIG), but "parent"
// there means the thread that created it: a child started from a worker
// thread would be killed as soon as that worker exits. One thread that lives
// as long as the process gives the wanted meaning: the child dies with us.
//
// posix_spawn cannot run prctl in the child, so the child is made with
// clone(CLONE_VM | CLONE_VFORK) on a stack of its own, as posix_spawn does
// internally: no copy of our address space, and this thread sleeps until the
// child has called execve or failed. Between clone and execve the child may
// only make async-signal-safe calls and may only write to the LaunchPlan's
// outcome fields.
//
// The same thread reaps children whose Child handle was dropped before they
// ended, so that none stays a zombie.

#include "zqv-core/proc/detail/spawner.hpp"
#include "zqv-core/proc/detail/pidfd_calls.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace zqv::proc::detail {

namespace {

constexpr std::size_t kChildStackBytes = 256 * 1024;

// Everything the child reads is prepared before clone; `error`/`step` are
// the only things it writes (shared memory, CLONE_VM).
struct ChildContext {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  const int* stdio;
  bool new_session;
  pid_t parent;
  int error = 0;
  const char* step = nullptr;
};

[[noreturn]] void child_fail(ChildContext* c, const char* step) {
  c->error = errno;
  c->step = step;
  _exit(127);
}

int child_main(void* arg) {
  auto* c = static_cast<ChildContext*>(arg);

  // Start from default signal handling: our handlers mean nothing in the
  // new program, and we ignore SIGPIPE, which children must not inherit.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_DFL) continue;
    if (current.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
    struct sigaction reset = {};
    reset.sa_handler = SIG_DFL;
    sigaction(sig, &reset, nullptr);
  }

  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(c, "setting the parent-death signal");
  // If we died between clone and prctl, the signal will never come: the
  // child has already been handed to another parent.
  if (getppid() != c->parent) _exit(127);
  if (c->new_session && setsid() < 0) child_fail(c, "starting a session of its own");

  for (int target = 0; target < 3; ++target) {
    if (c->stdio[target] >= 0 && dup2(c->stdio[target], target) < 0) {
      child_fail(c, "redirecting the standard streams");
    }
  }
  if (c->cwd && chdir(c->cwd) != 0) child_fail(c, "changing to the working folder");

  // Descriptors that some library opened without O_CLOEXEC must not leak
  // into the child (an inherited pipe end keeps another child's input open).
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  // The spawner thread blocks every signal; the program starts with none blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  execve(c->path, c->argv, c->envp);
  child_fail(c, "starting the program");
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

void reap_blocking(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

class Spawner {
 public:
  // Never destroyed: the thread must outlive every child it started.
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  Result<Launched> launch(const LaunchPlan& plan) {
    if (wake_fd_ < 0) return fail(fmt::format("cannot start programs: {}", std::strerror(setup_error_)));
    Request request{&plan, std::nullopt};
    std::unique_lock lock(mutex_);
    requests_.push_back(&request);
    wake();
    launched_.wait(lock, [&] { return request.outcome.has_value(); });
    return std::move(*request.outcome);
  }

  void adopt(int pidfd) {
    {
      std::lock_guard lock(mutex_);
      new_orphans_.push_back(pidfd);
    }
    wake();
  }

 private:
  struct Request {
    const LaunchPlan* plan;
    std::optional<Result<Launched>> outcome;  // set under mutex_
  };

  Spawner() {
    // Writing to a pipe whose reader is gone must be an EPIPE error, not a
    // signal that ends the whole app. Children get SIGPIPE back (child_main).
    struct sigaction current;
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      setup_error_ = errno;
      return;
    }
    std::thread([this] { run(); }).detach();
  }

  void wake() {
    std::uint64_t one = 1;
    while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void run() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    void* stack =
        mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);

    std::vector<int> orphans;
    std::vector<pollfd> watched;
    for (;;) {
      watched.assign(1, pollfd{wake_fd_, POLLIN, 0});
      for (int fd : orphans) watched.push_back(pollfd{fd, POLLIN, 0});
      if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) continue;

      std::uint64_t count;
      while (read(wake_fd_, &count, sizeof count) > 0) {
      }
      std::deque<Request*> requests;
      {
        std::lock_guard lock(mutex_);
        requests.swap(requests_);
        orphans.insert(orphans.end(), new_orphans_.begin(), new_orphans_.end());
        new_orphans_.clear();
      }
      for (Request* request : requests) {
        Result<Launched> outcome = stack == MAP_FAILED ? fail("cannot start programs: no memory for the child stack")
                                                       : start(*request->plan, stack);
        std::lock_guard lock(mutex_);
        request->outcome.emplace(std::move(outcome));
      }
      if (!requests.empty()) launched_.notify_all();
      std::erase_if(orphans, [](int fd) { return try_reap_orphan(fd); });
    }
  }

  // True once the child is reaped (or can't be) and the pidfd is closed.
  static bool try_reap_orphan(int pidfd) {
    siginfo_t info = {};
    int rc;
    do {
      rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0 && info.si_pid == 0) return false;
    close(pidfd);
    return true;
  }

  static Result<Launched> start(const LaunchPlan& plan, void* stack) {
    std::vector<char*> argv = c_strings(plan.argv);
    std::vector<char*> envp = c_strings(plan.envp);
    ChildContext context{plan.path.c_str(), argv.data(),      envp.data(), plan.cwd ? plan.cwd->c_str() : nullptr,
                         plan.stdio,        plan.new_session, getpid()};

    void* stack_top = static_cast<char*>(stack) + kChildStackBytes;
    pid_t pid = clone(child_main, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &context);
    if (pid < 0) return fail(fmt::format("starting {}: {}", plan.path, std::strerror(errno)));
    if (context.step) {
      reap_blocking(pid);
      return fail(fmt::format("starting {}: {}: {}", plan.path, context.step, std::strerror(context.error)));
    }
    // The pid can't be reused before we reap it, so this pidfd is surely ours.
    int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
      int error = errno;
      kill(pid, SIGKILL);
      reap_blocking(pid);
      return fail(fmt::format("watching {}: {}", plan.path, std::strerror(error)));
    }
    return Launched{pid, pidfd};
  }

  std::mutex mutex_;
  std::condition_variable launched_;
  std::deque<Request*> requests_;
  std::vector<int> new_orphans_;
  int wake_fd_ = -1;
  int setup_error_ = 0;
};

}  // namespace

Result<Launched> launch(const LaunchPlan& plan) { return Spawner::instance().launch(plan); }

void adopt_orphan(int pidfd) { Spawner::instance().adopt(pidfd); }

}  // namespace zqv::proc::detail
