#pragma once
// Sleeps and a periodic interval, on the awaiting coroutine's executor.
// All of them are cancellable (they are asio timers underneath).

#include <chrono>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/asio.hpp"

namespace zqv::async {

using Clock = std::chrono::steady_clock;

Task<void> sleep_for(Clock::duration duration);

// Works with any clock: steady for deadlines, system for wall-clock times.
template <class C, class D>
Task<void> sleep_until(std::chrono::time_point<C, D> when) {
  asio::basic_waitable_timer<C> timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::use_awaitable);
}

// Ticks every `period`, the first tick at once (or at `first`). A tick that
// comes late never causes a burst: missed ticks are skipped and the schedule
// keeps its phase.
class Interval {
 public:
  Interval(Executor executor, Clock::duration period);
  Interval(Executor executor, Clock::duration period, Clock::time_point first);

  // Completes at the next tick and returns the time it was due.
  Task<Clock::time_point> tick();

  // The next tick comes one period from now.
  void reset();

  Clock::duration period() const { return period_; }

 private:
  asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;
};

// The tick after `due` that lies after `now`, keeping the phase of `due`.
Clock::time_point next_tick_after(Clock::time_point due, Clock::duration period, Clock::time_point now);

}  // namespace zqv::async
