#pragma once
// Runs one task to completion on an io_context from a plain thread: for
// tests, and for small single-threaded loops that own their io_context.
// Any other work queued on `io` runs meanwhile. Rethrows the task's exception;
// throws std::logic_error when `io` runs dry while the task still waits.

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/io_context.hpp>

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

}  // namespace zqv::async
