/*
 * Tests a channel that carries one value from one sender to one receiver; send() is called on an
 * rvalue and uses the sender up. Dropping an end is reported to the other: the receiver gets an
 * error, and the sender gets false. A wait may be cancelled and started again, with the value kept
 * for the receiver until it is taken.
 */
#include "zqv-core/async/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/select.hpp"

namespace zqv::async {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, DeliversAValueSentFromAnotherThreadToAWaitingReceiver) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<std::string>();
  // Without mutable the captured tx would be const and couldn't be moved into send().
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::move(tx).send("done"));
  });
  Result<std::string> got = block_on(io, rx.receive());
  sender.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "done");
}

TEST(Oneshot, DroppedSenderIsAnErrorForTheReceiver) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<int>();
  auto waiting = block_on(io, [&]() -> Task<Result<int>> {
    // The thread owns the sender and is joined at once, so the sender is already gone when
    // receive() starts.
    std::thread([dropped = std::move(tx)] {}).join();
    co_return co_await rx.receive();
  }());
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message(), kSenderDropped);
}

TEST(Oneshot, SendToADroppedReceiverReportsNobodyListening) {
  auto [tx, rx] = make_oneshot<void>();
  EXPECT_FALSE(tx.receiver_gone());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_FALSE(std::move(tx).send());
}

TEST(Oneshot, ACancelledWaitCanBeResumedAndStillGetsTheValue) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<void>();
  auto [first, second] = block_on(io, [&]() -> Task<std::pair<bool, bool>> {
    auto timed = co_await with_timeout(rx.receive(), 5ms);
    // Sent while nobody waits: the value has to be stored until the second receive() asks for it.
    std::move(tx).send();
    auto again = co_await rx.receive();
    co_return std::pair{timed.has_value(), again.ok()};
  }());
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  // value() would throw on an empty optional, so a second take must return a failed Result
  // instead.
  EXPECT_FALSE(rx.try_receive().value()) << "a second take is refused";
}

TEST(Oneshot, AReceiveCancelledWithTheValueOnTheWayLeavesTheValueToReceive) {
  // As io runs only after the emit, the completion is still pending when the cancel comes. The
  // handler then gets operation_aborted, and the value must be back in place for try_receive().
  for (bool sent_first : {false, true}) {
    asio::io_context io;
    auto [tx, rx] = make_oneshot<std::string>();
    asio::cancellation_signal cancel;
    boost::system::error_code error;
    if (sent_first) std::move(tx).send("done");  // taken as the receive starts
    rx.receive(asio::bind_cancellation_slot(
        cancel.slot(), asio::bind_executor(io, [&](boost::system::error_code e, Result<std::string>) { error = e; })));
    if (!sent_first) std::move(tx).send("done");     // handed to the waiting receive
    cancel.emit(asio::cancellation_type::terminal);  // before the receive's completion runs
    io.run();
    EXPECT_EQ(error, asio::error::operation_aborted) << sent_first;
    auto left = rx.try_receive();
    // An optional around a Result: the first check says that there is an outcome, the second that
    // it is a value and not an error.
    ASSERT_TRUE(left && *left) << sent_first;
    EXPECT_EQ(**left, "done");
  }
}

}  // namespace
}  // namespace zqv::async
