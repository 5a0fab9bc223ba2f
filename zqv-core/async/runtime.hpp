#pragma once
// The process's async runtime: one io_context run by a few service threads
// for every back-end task, and a separate pool for blocking work (file
// copies, dialogs, large reads), so that blocking never starves the tasks.
//
//   Runtime rt;                                   // threads start here
//   spawn(rt.executor(), hub_loop(), "hub");
//   auto read = [&] { return read_all(path); };
//   auto bytes = co_await run_blocking(rt.blocking_pool(), std::move(read));

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"

namespace zqv::async {

class Runtime {
 public:
  struct Options {
    std::size_t service_threads = 2;
    std::size_t blocking_threads = 4;
  };

  Runtime();
  explicit Runtime(Options options);
  // Stops and joins both pools. Tasks still suspended are destroyed.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return io_.get_executor(); }
  asio::io_context& io_context() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Lets the service threads return once no task is left (instead of
  // waiting for new ones), then joins them.
  void drain();
  // Stops at once; suspended tasks are not resumed.
  void stop();

 private:
  void join_services();

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  std::vector<std::thread> services_;
  asio::thread_pool blocking_;
};

// Starts a detached task. An exception escaping it is logged with `name`
// rather than ending the process; tasks should still return errors as values.
void spawn(Executor executor, Task<void> task, std::string name);

namespace detail {
template <class R>
using Returned = std::conditional_t<std::is_void_v<R>, bool, R>;
}

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its
// own executor with the result. An exception from `fn` is rethrown there.
// GCC 12 destroys a lambda temporary written inside the co_await expression
// twice: name the lambda first and pass it with std::move.
template <class F, class R = std::invoke_result_t<F&>>
Task<R> run_blocking(asio::thread_pool& pool, F fn) {
  // Wrapped in optional because co_spawn needs a default-constructible
  // result, which Result<T> is not.
  auto on_pool = [fn = std::move(fn)]() mutable -> Task<std::optional<detail::Returned<R>>> {
    if constexpr (std::is_void_v<R>) {
      fn();
      co_return true;
    } else {
      co_return std::optional<R>(fn());
    }
  };
  auto result = co_await asio::co_spawn(pool, std::move(on_pool), asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace zqv::async
