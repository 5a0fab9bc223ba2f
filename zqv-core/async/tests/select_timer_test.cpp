#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/channel.hpp"
#include "zqv-core/base/result.hpp"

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

// A race on a receive from a channel; it returns the item the race gave, if any.
using Race = std::function<Task<std::optional<int>>(Receiver<int>&, Clock::time_point due)>;

struct RaceOutcome {
  std::optional<int> returned;  // by the race
  std::optional<int> left;      // in the channel
};

// The receive waits first; then the item is sent in the turn of the loop in
// which the race's timer, due at `due`, is reported, just before it: the
// receive's completion is queued behind the timer's.
RaceOutcome race_item_against_timer(const Race& race) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  const auto due = Clock::now() + 5ms;
  asio::steady_timer sender(io, due - 1ms);  // due first, so it runs first in that turn
  sender.async_wait([&tx](boost::system::error_code) { tx.send(7); });
  RaceOutcome outcome;
  asio::co_spawn(io, race(rx, due), [&outcome](std::exception_ptr, std::optional<int> got) { outcome.returned = got; });
  io.poll();  // the receive waits
  std::this_thread::sleep_until(due);
  io.run();
  outcome.left = rx.try_receive();
  return outcome;
}

Task<std::optional<int>> raced_with_deadline(Receiver<int>& rx, Clock::time_point due) {
  auto got = co_await with_deadline(rx.receive(), due);
  co_return got ? *got : std::nullopt;
}

// Started after `due` was taken, so its timer is due a little after the sender's.
Task<std::optional<int>> raced_with_timeout(Receiver<int>& rx, Clock::time_point) {
  auto got = co_await with_timeout(rx.receive(), 5ms);
  co_return got ? *got : std::nullopt;
}

Task<std::optional<int>> raced_with_or(Receiver<int>& rx, Clock::time_point due) {
  using namespace asio::experimental::awaitable_operators;
  auto woke = co_await (rx.receive() || sleep_until(due));
  co_return woke.index() == 0 ? std::get<0>(woke) : std::nullopt;
}

TEST(WithTimeout, AnItemSentAsTheTimerFiresWinsTheTieAndIsNeverDropped) {
  struct Case {
    const char* name;
    Race race;
    bool wins_ties;
  } cases[] = {
      {"with_deadline", raced_with_deadline, true},
      {"with_timeout", raced_with_timeout, true},
      // `||` reports the timer, and the receive hands the item back.
      {"||", raced_with_or, false},
  };
  for (const auto& c : cases) {
    RaceOutcome outcome = race_item_against_timer(c.race);
    EXPECT_EQ(outcome.returned ? outcome.returned : outcome.left, 7) << c.name << ": the item was dropped";
    if (c.wins_ties) {
      EXPECT_EQ(outcome.returned, 7) << c.name << ": the tie went to the timer";
    }
  }
}

TEST(UntilCancelled, AnItemSentAsTheTokenIsCancelledWinsTheTie) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  CancelSource stop;
  std::optional<std::optional<int>> result;
  asio::co_spawn(io, until_cancelled(stop.token(), rx.receive()),
                 [&result](std::exception_ptr, std::optional<std::optional<int>> got) { result = got; });
  io.poll();      // the receive waits
  stop.cancel();  // the token's wake is queued first,
  tx.send(7);     // the receive's completion with the item second
  io.run();
  ASSERT_TRUE(result) << "the tie went to the cancellation";
  EXPECT_EQ(*result, 7);
}

// Like an HTTP transfer, it reports its cancellation as a failed Result.
Task<Result<int>> answer_or_report_cancelled(Clock::duration delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (error) co_return fail("cancelled");
  co_return 42;
}

TEST(WithTimeout, WhatTheOperationMakesOfItsCancellationIsTheTimeout) {
  asio::io_context io;
  EXPECT_FALSE(block_on(io, with_timeout(answer_or_report_cancelled(10s), 1ms)).has_value());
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
