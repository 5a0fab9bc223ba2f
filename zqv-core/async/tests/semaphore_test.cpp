#include "zqv-core/async/semaphore.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <vector>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/timer.hpp"

namespace zqv::async {
namespace {

using namespace std::chrono_literals;

// Queues on `sem`, records `name` once it holds a permit, and holds it a moment.
Task<void> take_turn(Semaphore& sem, std::vector<std::string>& order, std::string name) {
  Permit permit = co_await sem.acquire();
  order.push_back(name);
  co_await sleep_for(1ms);
}

void start_waiter(asio::io_context& io, Semaphore& sem, std::vector<std::string>& order, std::string name,
                  asio::cancellation_signal* cancel = nullptr) {
  auto done = [](std::exception_ptr) {};
  if (cancel) {
    asio::co_spawn(io, take_turn(sem, order, name), asio::bind_cancellation_slot(cancel->slot(), done));
  } else {
    asio::co_spawn(io, take_turn(sem, order, name), done);
  }
}

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  asio::io_context io;
  Semaphore sem(1);
  std::vector<std::string> order;
  auto first = sem.try_acquire();
  ASSERT_TRUE(first);
  for (auto name : {"a", "b", "c", "d"}) start_waiter(io, sem, order, name);
  io.poll();  // all four are queued now
  EXPECT_EQ(sem.waiting(), 4u);

  first->release();
  EXPECT_FALSE(sem.try_acquire()) << "a newcomer must not overtake the queue";
  io.run();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, ACancelledWaiterLeavesTheQueueWithoutLosingAPermit) {
  asio::io_context io;
  Semaphore sem(2);
  std::vector<std::string> order;
  auto held1 = sem.try_acquire();
  auto held2 = sem.try_acquire();
  asio::cancellation_signal cancel_b;
  start_waiter(io, sem, order, "a");
  start_waiter(io, sem, order, "b", &cancel_b);
  start_waiter(io, sem, order, "c");
  io.poll();
  ASSERT_EQ(sem.waiting(), 3u);

  cancel_b.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(sem.waiting(), 2u);

  held1->release();
  held2->release();
  io.run();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(sem.available(), 2u);
}

TEST(Semaphore, AWaiterCancelledWithItsPermitOnTheWayHandsItOn) {
  asio::io_context io;
  Semaphore sem(1);
  std::vector<std::string> order;
  auto held = sem.try_acquire();
  asio::cancellation_signal cancel_a;
  start_waiter(io, sem, order, "a", &cancel_a);
  start_waiter(io, sem, order, "b");
  io.poll();
  // On the loop's thread, where a's cancellation reaches it at once.
  asio::post(io, [&] {
    held->release();                                   // handed to a, whose resumption is queued...
    cancel_a.emit(asio::cancellation_type::terminal);  // ...when its cancellation comes
  });
  io.run();
  EXPECT_EQ(order, (std::vector<std::string>{"b"}));
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, AGrantedPermitThatIsNeverResumedIsGivenBack) {
  Semaphore sem(1);
  {
    asio::io_context io;
    auto held = sem.try_acquire();
    std::vector<std::string> order;
    start_waiter(io, sem, order, "never runs");
    io.poll();
    held->release();  // handed to the waiter, whose resumption is queued on io...
  }                   // ...and io is destroyed before it runs
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace zqv::async
