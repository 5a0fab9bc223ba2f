#pragma once
// Racing an operation against a timeout or a cancellation token. The loser is
// cancelled through asio's per-operation cancellation and awaited before the
// result is returned, so nothing outlives the call.
//
//   std::optional<Line> line = co_await with_timeout(reader.next(), 5s);
//   bool done = co_await until_cancelled(token, drain());   // for Task<void>
//
// A tie goes to the operation: the stop takes effect one turn of the loop
// after the timeout or the cancellation, so an operation whose completion was
// already due then (a line read, a reply, an item sent) returns its result.
// What an operation completes after it was cancelled is dropped: most of ours
// turn a cancellation into a failure value, which can't be told from a result.
// Receives from our channels and one-shots lose nothing either way: a receive
// cancelled with its item on the way hands the item back (channel.hpp).
//
// An exception from the operation is rethrown at once (it does not wait for
// the timeout). For racing several of our own sources, asio's
// awaitable_operators `||` works with every awaitable in zqv::async; it keeps
// only the first result, so race through it nothing that takes what it
// completes with other than our receives, and three or more sources in one
// flat parallel group: a nested `||` takes its winner's item before the outer
// race is decided.

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/cancel.hpp"
#include "zqv-core/async/timer.hpp"

namespace zqv::async {

namespace detail {

template <class T>
Task<std::optional<T>> as_optional(Task<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

inline Task<bool> as_true(Task<void> op) {
  co_await std::move(op);
  co_return true;
}

// Reports `stopper` done one turn of the loop after it is: the completions
// already queued on the executor by then run first.
inline Task<void> after_due_completions(Task<void> stopper) {
  co_await std::move(stopper);
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}

// Runs `op` and `stopper` together and returns op's result, or nullopt when
// the stopper finished first. Either one's exception is rethrown.
template <class T>
Task<std::optional<T>> unless(Task<T> op, Task<void> stopper) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, op_error, value, stop_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, as_optional(std::move(op)), asio::deferred),
          asio::co_spawn(ex, after_due_completions(std::move(stopper)), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return std::move(value);
  }
  if (stop_error) std::rethrow_exception(stop_error);
  co_return std::nullopt;
}

inline Task<void> wait_for(CancelToken token) { co_await token.wait(); }

}  // namespace detail

// nullopt when `timeout` passed first.
template <class T>
  requires(!std::is_void_v<T>)
Task<std::optional<T>> with_timeout(Task<T> op, Clock::duration timeout) {
  return detail::unless(std::move(op), sleep_for(timeout));
}

// false when `timeout` passed first.
inline Task<bool> with_timeout(Task<void> op, Clock::duration timeout) {
  auto done = co_await detail::unless(detail::as_true(std::move(op)), sleep_for(timeout));
  co_return done.has_value();
}

template <class T>
  requires(!std::is_void_v<T>)
Task<std::optional<T>> with_deadline(Task<T> op, Clock::time_point deadline) {
  return detail::unless(std::move(op), sleep_until(deadline));
}

// nullopt when `token` was cancelled first. When it already is, `op` is not
// started at all.
template <class T>
  requires(!std::is_void_v<T>)
Task<std::optional<T>> until_cancelled(CancelToken token, Task<T> op) {
  if (token.is_cancelled()) co_return std::nullopt;
  co_return co_await detail::unless(std::move(op), detail::wait_for(std::move(token)));
}

// false when `token` was cancelled first (then `op` may have been started
// and was cancelled) or already was (then `op` was not started).
inline Task<bool> until_cancelled(CancelToken token, Task<void> op) {
  if (token.is_cancelled()) co_return false;
  auto done = co_await detail::unless(detail::as_true(std::move(op)), detail::wait_for(std::move(token)));
  co_return done.has_value();
}

}  // namespace zqv::async
