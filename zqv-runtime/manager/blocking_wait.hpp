#pragma once
// Waiting on a background task from a blocking thread (the dispatcher's):
// the task runs on the runtime's executor, or, without a runtime (tests),
// on a private loop of this thread that stays up until the task is done
// (its I/O may complete on other threads meanwhile). `wait_within` gives up
// after a time limit instead.

#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zqv-core/async/runtime.hpp"

namespace zqv::runtime {

template <class T>
T wait_for(async::Runtime* runtime, async::Task<T> task) {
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
  if (runtime) {
    boost::asio::co_spawn(runtime->executor(), run(std::move(task), done, [] {}), boost::asio::detached);
    return answer.get();
  }
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  boost::asio::co_spawn(io, run(std::move(task), done, [&guard] { guard.reset(); }), boost::asio::detached);
  io.run();
  return answer.get();
}

// Runs `task` on the runtime and waits for it from a plain thread; none
// when `limit` passed first.
template <class T>
std::optional<T> wait_within(async::Runtime& runtime, async::Task<T> task, std::chrono::seconds limit) {
  // co_spawn wants a result it can default-construct; Result<T> isn't one.
  auto wrapped = [](async::Task<T> inner) -> async::Task<std::optional<T>> { co_return co_await std::move(inner); };
  auto done = boost::asio::co_spawn(runtime.executor(), wrapped(std::move(task)), boost::asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return done.get();
}

inline bool wait_within(async::Runtime& runtime, async::Task<void> task, std::chrono::seconds limit) {
  auto done = boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future);
  return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace zqv::runtime
