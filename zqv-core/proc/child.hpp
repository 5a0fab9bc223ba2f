#pragma once
// A started child process: its standard streams, its end, and signals that
// can never reach another process (everything goes through a pidfd, which
// stays bound to this process even after its id is reused).
//
//   ZQV_TRY(Child child, spawn(cmd, executor));
//   LineReader out(*child.take_stdout());
//   ...
//   Result<ExitStatus> end = co_await child.stop(10s);   // SIGTERM, later SIGKILL
//
// One coroutine owns a Child and does the waiting; the Child must outlive a
// wait in progress. Signals may be sent from anywhere. A Child destroyed
// while its process runs kills it (unless kill_on_drop was turned off); the
// process is reaped in the background either way. A child started in a
// session of its own (own_session) takes what is left in it along when it
// ends or is killed so.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/proc/command.hpp"
#include "zqv-core/proc/pipe.hpp"
#include "zqv-core/proc/stdin_writer.hpp"

namespace zqv::proc {

struct ExitStatus {
  std::optional<int> code = {};    // set when the process exited
  std::optional<int> signal = {};  // set when a signal ended it

  bool success() const { return code == 0; }
  // "exit code 3" or "signal 9 (SIGKILL)".
  std::string describe() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t id() const;

  // Each stream configured as Stdio::Pipe can be taken once.
  std::optional<StdinWriter> take_stdin();
  std::optional<Pipe> take_stdout();
  std::optional<Pipe> take_stderr();

  // Completes when the process has ended, and reaps it. Waiting again
  // returns the same status. Cancellable.
  async::Task<Result<ExitStatus>> wait();

  // The status when the process has ended (reaping it), nullopt while it runs.
  Result<std::optional<ExitStatus>> try_wait();

  // Sends `signal`; succeeds without effect once the process has ended.
  Result<void> signal(int signal);
  Result<void> terminate();  // SIGTERM
  Result<void> kill();       // SIGKILL

  // Asks the process to end (SIGTERM), kills it (SIGKILL) when it is still
  // there after `grace`, and waits for its end.
  async::Task<Result<ExitStatus>> stop(std::chrono::steady_clock::duration grace);

  void set_kill_on_drop(bool kill);

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  friend Result<Child> spawn(const Command& command, async::Executor executor);

  std::unique_ptr<Impl> impl_;
};

// Starts `command`; its pipes run on `executor`. Fails with "program not
// found: <name>" when the program does not exist (see find_program).
Result<Child> spawn(const Command& command, async::Executor executor);

}  // namespace zqv::proc
