#pragma once
// Waiting on a task from a plain thread, never from the service thread:
//
// - `block_on` runs one task to completion on an io_context that the calling
//   thread drives itself: for tests, and for small single-threaded loops that
//   own their io_context. Any other work queued on `io` runs meanwhile.
//   Rethrows the task's exception; throws std::logic_error when `io` runs dry
//   while the task still waits.
// - `wait_on` runs a task on an executor that another thread drives (the
//   Runtime's) and blocks the calling thread until it ends; `wait_on_within`
//   gives up after a time limit, leaving the task to finish on its own.

#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zqv-core/async/asio.hpp"

namespace zqv::async {

template <class T>
T block_on(asio::io_context& io, Task<T> task) {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Stored> result;
  std::exception_ptr error;
  bool done = false;
  auto wrapped = [&]() -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      result.emplace(co_await std::move(task));
    }
  };
  asio::co_spawn(io, wrapped(), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (error) std::rethrow_exception(error);
  if (!done) throw std::logic_error("block_on: the task is suspended with nothing left to wake it");
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

namespace detail {
// A future needs a default-constructible value, which Result<T> is not.
template <class T>
std::future<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>> start_for_future(Executor executor,
                                                                                            Task<T> task) {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  auto wrapped = [](Task<T> inner) -> Task<std::optional<Stored>> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(inner);
      co_return true;
    } else {
      co_return co_await std::move(inner);
    }
  };
  return asio::co_spawn(std::move(executor), wrapped(std::move(task)), asio::use_future);
}
}  // namespace detail

template <class T>
T wait_on(Executor executor, Task<T> task) {
  auto done = detail::start_for_future(std::move(executor), std::move(task));
  if constexpr (std::is_void_v<T>) {
    done.get();
  } else {
    return std::move(*done.get());
  }
}

// None when `limit` passed first (for Task<void>: an engaged `true` once done).
template <class T>
auto wait_on_within(Executor executor, Task<T> task, std::chrono::steady_clock::duration limit) {
  auto done = detail::start_for_future(std::move(executor), std::move(task));
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  if (done.wait_for(limit) != std::future_status::ready) return std::optional<Stored>();
  return done.get();
}

}  // namespace zqv::async
