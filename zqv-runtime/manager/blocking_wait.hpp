#pragma once
// Waiting on a background task from a blocking thread (the dispatcher's):
// the task runs on the runtime's executor, or, without a runtime (tests),
// on a private loop of this thread that stays up until the task is done
// (its I/O may complete on other threads meanwhile).

#include <exception>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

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

}  // namespace zqv::runtime
