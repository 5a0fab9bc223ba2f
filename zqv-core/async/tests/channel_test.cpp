/*
 * Exercises a channel whose send() returns at once, from plain threads as well as from the
 * receiving coroutine. Each producer holds its own copy of the sender, and the receive loop ends
 * after the queue is drained, once the last copy is gone or one of them calls close(). The later
 * tests cancel a receive at different moments and check that the item comes out of a following
 * receive instead of being lost.
 */
#include "zqv-core/async/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/select.hpp"

namespace zqv::async {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManyProducerThreadsKeepEachProducersOrderAndCloseWithTheLastSender) {
  asio::io_context io;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  constexpr int kProducers = 4;
  constexpr int kItems = 2000;

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // The thread owns this copy of the sender and drops it when it finishes, which is what finally
    // ends the receive loop.
    producers.emplace_back([p, sender = tx] {
      for (int i = 0; i < kItems; ++i) ASSERT_TRUE(sender.send({p, i}));
    });
  }
  { auto drop = std::move(tx); }  // only the producers' copies keep it open now

  // Items of different producers may interleave, so they are grouped by producer and only the
  // order within a group is checked: seen[2] must hold 0 to 1999 in sequence.
  auto received = block_on(io, [&]() -> Task<std::map<int, std::vector<int>>> {
    std::map<int, std::vector<int>> seen;
    while (auto item = co_await rx.receive()) seen[item->first].push_back(item->second);
    co_return seen;
  }());
  for (auto& t : producers) t.join();

  ASSERT_EQ(received.size(), static_cast<size_t>(kProducers));
  for (auto& [producer, items] : received) {
    ASSERT_EQ(items.size(), static_cast<size_t>(kItems)) << "producer " << producer;
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(items[i], i);
  }
}

TEST(Channel, CloseWakesAWaitingReceiverAfterQueuedItemsAreDrained) {
  asio::io_context io;
  auto [tx, rx] = make_channel<std::string>();

  auto got = block_on(io, [&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> items;
    // The closer runs while the receiver is already parked.
    std::thread closer([sender = tx] {
      std::this_thread::sleep_for(20ms);
      sender.send("last");
      // Closes the channel for tx as well, although tx is still alive, as the refused send at the
      // end shows.
      sender.close();
    });
    while (auto item = co_await rx.receive()) items.push_back(*item);
    closer.join();
    co_return items;
  }());
  EXPECT_EQ(got, std::vector<std::string>{"last"});
  EXPECT_FALSE(tx.send("after close"));
}

TEST(Channel, DroppingTheReceiverRefusesFurtherSends) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(2));
}

TEST(Channel, ACancelledReceiveLosesNoItem) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();

  auto [timed_out, later] = block_on(io, [&]() -> Task<std::pair<bool, std::optional<int>>> {
    // The time-out cancels a receive that has no item yet. If it stayed registered as the waiting
    // receiver, it would swallow the 7 sent next.
    auto first = co_await with_timeout(rx.receive(), 10ms);
    tx.send(7);
    auto second = co_await rx.receive();
    co_return std::pair{!first.has_value(), second};
  }());
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(later, 7);
}

TEST(Channel, AReceiveCancelledWithItsItemOnTheWayGivesTheItemBackInOrder) {
  // The handler is bound to io, so nothing completes before io.run(), and the cancel falls between
  // the item being assigned to the receive and its delivery. The item must go back to the front of
  // the queue: put behind the 8, it would make the two try_receive() calls return 8 and then 7.
  for (bool sent_first : {false, true}) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>();
    asio::cancellation_signal cancel;
    boost::system::error_code error;
    std::optional<int> got;
    if (sent_first) tx.send(7);  // taken as the receive starts
    rx.receive(asio::bind_cancellation_slot(
        cancel.slot(), asio::bind_executor(io, [&](boost::system::error_code e, std::optional<int> item) {
          error = e;
          got = item;
        })));
    if (!sent_first) tx.send(7);  // handed to the waiting receive
    tx.send(8);
    cancel.emit(asio::cancellation_type::terminal);  // before the receive's completion runs
    io.run();
    EXPECT_EQ(error, asio::error::operation_aborted) << sent_first;
    EXPECT_FALSE(got) << sent_first;
    EXPECT_EQ(rx.try_receive(), 7) << sent_first;
    EXPECT_EQ(rx.try_receive(), 8) << sent_first;
  }
}

}  // namespace
}  // namespace zqv::async
