/*
 * Builds a sleep and a periodic ticker on asio's steady timer; tick() waits for a stored due time,
 * then has next_tick_after() compute the following one from it.
 */
#include "zqv-core/async/timer.hpp"

#include <cassert>

namespace zqv::async {

Task<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(Executor executor, Clock::duration period) : Interval(std::move(executor), period, Clock::now()) {}

Interval::Interval(Executor executor, Clock::duration period, Clock::time_point first)
    : timer_(std::move(executor)), period_(period), next_(first) {
  // next_tick_after() divides by the period.
  assert(period > Clock::duration::zero());
}

Task<Clock::time_point> Interval::tick() {
  timer_.expires_at(next_);
  co_await timer_.async_wait(asio::use_awaitable);
  Clock::time_point due = next_;
  // Advanced only after the wait, so a cancelled tick() throws above and leaves the due time for
  // the next call.
  next_ = next_tick_after(due, period_, Clock::now());
  co_return due;
}

void Interval::reset() { next_ = Clock::now() + period_; }

Clock::time_point next_tick_after(Clock::time_point due, Clock::duration period, Clock::time_point now) {
  Clock::time_point next = due + period;
  // With due at 0, a period of 10 and now at 35, next is 10 and grows by (25 / 10 + 1) * 10 = 30
  // to 40. The + 1 keeps the result later than now, even on an exact multiple.
  if (next <= now) next += ((now - next) / period + 1) * period;
  return next;
}

}  // namespace zqv::async
