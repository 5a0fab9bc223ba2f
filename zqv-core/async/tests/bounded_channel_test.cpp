/*
 * Runs both ends of a bounded channel inside one coroutine on a single io_context, so each test
 * fixes the order of sends, receives and drops. A full queue suspends a send until either kind of
 * receive makes room. Closing is tested from both ends: the receiver gets what is still queued
 * before it sees the end, and a waiting sender gets false once the receiver is gone.
 */
#include "zqv-core/async/bounded_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/select.hpp"

namespace zqv::async {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, AFullChannelHoldsTheSenderUntilTheReceiverTakesOne) {
  asio::io_context io;
  auto [tx, rx] = make_bounded_channel<int>(2);
  block_on(io, [&]() -> Task<void> {
    EXPECT_TRUE(co_await tx.send(1));
    EXPECT_TRUE(co_await tx.send(2));
    // The third waits: it doesn't finish within the time-out.
    EXPECT_FALSE(co_await with_timeout(tx.send(3), 20ms));
    // Still 2: the timed-out send left nothing behind, so the retry below doesn't queue 3 twice.
    EXPECT_EQ(rx.queued(), 2u);
    EXPECT_EQ(co_await rx.receive(), 1);
    EXPECT_EQ(co_await with_timeout(tx.send(3), 1s), std::optional<bool>(true));
    // Taking one without waiting makes room just the same.
    EXPECT_EQ(rx.try_receive(), 2);
    EXPECT_EQ(co_await with_timeout(tx.send(4), 1s), std::optional<bool>(true));
    EXPECT_EQ(co_await rx.receive(), 3);
    EXPECT_EQ(rx.try_receive(), 4);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
  }());
}

TEST(BoundedChannel, ClosesWithTheLastSenderAfterTheQueueDrains) {
  asio::io_context io;
  auto channel = make_bounded_channel<std::string>(4);
  auto rx = std::move(channel.receiver);
  std::vector<std::string> got = block_on(io, [&]() -> Task<std::vector<std::string>> {
    {
      auto tx = std::move(channel.sender);
      auto copy = tx;
      co_await tx.send("a");
      co_await copy.send("b");
    }
    // Both tx and copy are destroyed by now, so the loop gets a and b, then the empty item that
    // ends it.
    std::vector<std::string> seen;
    while (auto item = co_await rx.receive()) seen.push_back(*item);
    co_return seen;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(BoundedChannel, DroppingTheReceiverWakesAWaitingSenderWithFalse) {
  asio::io_context io;
  auto channel = make_bounded_channel<int>(1);
  auto tx = channel.sender;
  // The optional lets the timer's handler destroy the receiver at a chosen moment.
  std::optional<BoundedReceiver<int>> rx(std::move(channel.receiver));
  bool outcome = block_on(io, [&]() -> Task<bool> {
    co_await tx.send(1);
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer later(ex, 10ms);
    later.async_wait([&](auto) { rx.reset(); });
    // The first send used up the capacity of 1, so this one is parked when the receiver goes.
    co_return co_await tx.send(2);
  }());
  EXPECT_FALSE(outcome);
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace zqv::async
