#pragma once
// The process's async runtime, and the one concurrency model every coroutine
// of ours follows:
//
// - Every task runs on the runtime's io_context, and that io_context is run
//   by exactly one service thread. A task tree (a spawned coroutine and all
//   it awaits, parallel groups and `||` included) therefore never runs on two
//   threads at once, and needs no strand. Asio's per-operation cancellation
//   is not thread-safe, so this is what keeps parallel groups sound.
// - Blocking work (file copies, hashing, dialogs, SQLite on big jobs, a
//   dispatcher call that waits on a task) goes to the blocking pool through
//   `run_blocking`, and only there. No coroutine ever runs on the pool: it
//   runs plain functions and hands their results back to the service thread.
// - HTTP transfers (zqv::http::Client) run on the awaiting task's own
//   io_context too: curl is driven by the service thread, not a thread of its
//   own.
// - Other threads (the GTK main thread, blocking jobs) reach
//   tasks only through thread-safe primitives: posting to `executor()`, our
//   channels, one-shots and `CancelSource::cancel()`, whose waiters resume by
//   a post to their own executor. An asio cancellation_signal is emitted only
//   on the service thread.
// - Nothing on the service thread blocks on another task (no future.get(),
//   no private loop): with one thread that would stall every task.
//
//   Runtime rt;                                   // the service thread starts here
//   spawn(rt.executor(), hub_loop(), {"[hub] ", "hub loop"});
//   auto read = [&] { return read_all(path); };
//   auto bytes = co_await run_blocking(rt.blocking_pool(), std::move(read));
//
// Tests follow the same model: a coroutine under test runs on a Runtime's
// executor, or on an io_context driven by the test's own thread.

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"

namespace zqv::async {

class Runtime {
 public:
  struct Options {
    std::size_t blocking_threads = 4;
  };

  Runtime();
  explicit Runtime(Options options);
  // Stops and joins the service thread and the pool. Tasks still suspended
  // are destroyed.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return io_.get_executor(); }
  asio::io_context& io_context() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }
  // True on the service thread.
  bool on_service_thread() const { return service_.get_id() == std::this_thread::get_id(); }

  // Lets the service thread return once no task is left (instead of waiting
  // for new ones), then joins it.
  void drain();
  // Stops at once; suspended tasks are not resumed.
  void stop();

 private:
  void join_service();

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  asio::thread_pool blocking_;
  std::thread service_;  // last: it starts once everything it may use exists
};

// Who a detached task belongs to: its failures are logged with the
// component's bracketed prefix and the task's name.
struct TaskLabel {
  std::string_view prefix;  // e.g. "[hub] "
  std::string name;
};

// Starts a detached task. An exception escaping it is logged with its label
// (tasks should still return errors as values); a task ended by cancelling
// it on purpose ends quietly.
void spawn(Executor executor, Task<void> task, TaskLabel label);
// The same, cancelled through `slot` (emit its signal on `executor` only).
void spawn(Executor executor, Task<void> task, TaskLabel label, asio::cancellation_slot slot);

// True when `error` is asio's "operation aborted": an operation that was
// cancelled on purpose.
bool is_cancellation(const std::exception_ptr& error);

// One line on standard error naming the failure of a task, unless it is a
// cancellation.
void log_task_failure(const TaskLabel& label, const std::exception_ptr& error);

namespace detail {
template <class R>
using Returned = std::conditional_t<std::is_void_v<R>, bool, R>;

// Runs `fn` on the pool, then completes `handler` with its outcome on the
// handler's own executor (the awaiting coroutine's service thread). The
// handler's cancellation slot is never touched off that thread.
template <class F, class Handler>
void post_blocking(asio::thread_pool& pool, F fn, Handler handler) {
  using R = std::invoke_result_t<F&>;
  auto home = asio::make_work_guard(asio::get_associated_executor(handler));
  asio::post(pool, [fn = std::move(fn), handler = std::move(handler), home = std::move(home)]() mutable {
    std::optional<Returned<R>> value;
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        value.emplace(true);
      } else {
        value.emplace(fn());
      }
    } catch (...) {
      error = std::current_exception();
    }
    auto executor = home.get_executor();
    asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
      std::move(handler)(error, std::move(value));
    });
    home.reset();
  });
}
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its
// own executor with the result. An exception from `fn` is rethrown there.
// GCC 12 destroys a lambda temporary written inside the co_await expression
// twice: name the lambda first and pass it with std::move.
template <class F, class R = std::invoke_result_t<F&>>
Task<R> run_blocking(asio::thread_pool& pool, F fn) {
  using Stored = std::optional<detail::Returned<R>>;
  auto initiate = [&pool](auto handler, F fn) { detail::post_blocking(pool, std::move(fn), std::move(handler)); };
  Stored result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Stored)>(
      std::move(initiate), asio::use_awaitable, std::move(fn));
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace zqv::async
