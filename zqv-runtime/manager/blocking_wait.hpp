#pragma once
// Waiting on a background task from a blocking thread (the dispatcher's, on
// the blocking pool): the task runs on the runtime's executor, or, without a
// runtime (tests), on a private loop of this thread that stays up until the
// task is done (its I/O may complete on other threads meanwhile).
// `wait_within` gives up after a time limit instead.

#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"

namespace zqv::runtime {

template <class T>
T wait_for(async::Runtime* runtime, async::Task<T> task) {
  if (runtime) return async::wait_on(runtime->executor(), std::move(task));
  std::promise<T> done;
  std::future<T> answer = done.get_future();
  auto run = [](async::Task<T> task, std::promise<T>& done, auto on_end) -> async::Task<void> {
    try {
      done.set_value(co_await std::move(task));
    } catch (...) {
      done.set_exception(std::current_exception());
    }
    on_end();
  };
  boost::asio::io_context io(1);
  auto guard = boost::asio::make_work_guard(io);
  boost::asio::co_spawn(io, run(std::move(task), done, [&guard] { guard.reset(); }), boost::asio::detached);
  io.run();
  return answer.get();
}

// Runs `task` on the runtime and waits for it from a plain thread; none
// when `limit` passed first.
template <class T>
std::optional<T> wait_within(async::Runtime& runtime, async::Task<T> task, std::chrono::seconds limit) {
  return async::wait_on_within(runtime.executor(), std::move(task), limit);
}

inline bool wait_within(async::Runtime& runtime, async::Task<void> task, std::chrono::seconds limit) {
  return async::wait_on_within(runtime.executor(), std::move(task), limit).has_value();
}

}  // namespace zqv::runtime
