#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "zqv-core/async/block_on.hpp"

namespace zqv::async {
namespace {

using namespace std::chrono_literals;

Task<int> answer_after(Clock::duration delay) {
  co_await sleep_for(delay);
  co_return 42;
}

Task<int> fail_after(Clock::duration delay) {
  co_await sleep_for(delay);
  throw std::runtime_error("broken");
}

TEST(WithTimeout, ReturnsTheValueWhenTheOperationWins) {
  asio::io_context io;
  EXPECT_EQ(block_on(io, with_timeout(answer_after(1ms), 10s)), 42);
}

TEST(WithTimeout, ReturnsNothingAndStopsTheOperationWhenTimeRunsOut) {
  asio::io_context io;
  auto started = Clock::now();
  EXPECT_FALSE(block_on(io, with_timeout(answer_after(10s), 10ms)).has_value());
  EXPECT_FALSE(block_on(io, with_timeout(sleep_for(10s), 10ms)));
  EXPECT_LT(Clock::now() - started, 5s) << "the losing sleep must have been cancelled";
}

TEST(WithTimeout, RethrowsAFailureWithoutWaitingForTheTimeout) {
  asio::io_context io;
  auto started = Clock::now();
  EXPECT_THROW(block_on(io, with_timeout(fail_after(1ms), 10s)), std::runtime_error);
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(Timers, SleepUntilAcceptsWallClockAndSteadyDeadlines) {
  asio::io_context io;
  auto wall = std::chrono::system_clock::now() + 5ms;
  block_on(io, sleep_until(wall));
  EXPECT_GE(std::chrono::system_clock::now(), wall);
  auto steady = Clock::now() + 5ms;
  block_on(io, sleep_until(steady));
  EXPECT_GE(Clock::now(), steady);
}

TEST(Timers, IntervalTicksAtOnceThenEveryPeriod) {
  asio::io_context io;
  Interval interval(io.get_executor(), 5ms);
  auto ticks = block_on(io, [&]() -> Task<std::vector<Clock::time_point>> {
    std::vector<Clock::time_point> due;
    for (int i = 0; i < 3; ++i) due.push_back(co_await interval.tick());
    co_return due;
  }());
  // Usually 5 ms apart; a slow machine may skip ticks, but never off phase.
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_GT(ticks[i], ticks[i - 1]);
    EXPECT_EQ((ticks[i] - ticks[0]) % 5ms, Clock::duration::zero());
  }

  Interval hourly(io.get_executor(), 1h);
  auto started = Clock::now();
  block_on(io, hourly.tick());
  EXPECT_LT(Clock::now() - started, 10s) << "the first tick comes at once";
}

TEST(Timers, MissedTicksAreSkippedKeepingThePhase) {
  const Clock::time_point t0{};
  struct Case {
    Clock::duration now;
    Clock::duration expected;
  } cases[] = {
      {2ms, 10ms},   // on time: the next period
      {10ms, 20ms},  // exactly at the next tick: that tick is already due, so the one after
      {35ms, 40ms},  // three periods late: no burst, the next one in phase
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_tick_after(t0, 10ms, t0 + c.now), t0 + c.expected) << "now " << c.now.count();
  }
}

}  // namespace
}  // namespace zqv::async
