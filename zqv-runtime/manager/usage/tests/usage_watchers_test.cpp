/*
 * Runs the two watcher tasks on a real runtime and checks what they count, when they announce a
 * change and that they end. The owner is a plain shared int, since it serves only as a sign of
 * life, and the future of each task shows when it has finished. The hooks write to atomics because
 * they run on the runtime's threads while the test thread polls.
 */
#include "zqv-runtime/manager/usage/detail/usage_watchers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "zqv-core/async/runtime.hpp"

namespace zqv::runtime {
namespace {

using namespace std::chrono_literals;

shim::UsageEvent reply(std::uint64_t output) { return shim::UsageEvent{"zqv-precise", false, false, 10, 0, output, 0}; }

// Tries 200 times with 10 ms between, so it gives up after two seconds at the earliest.
template <class F>
bool eventually(F&& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(UsageForwarder, CountsEveryReplyItStillHasAndEndsWithTheShim) {
  async::Runtime runtime;
  auto owner = std::make_shared<int>(0);
  std::atomic<int> counted{0};
  auto feed = std::make_unique<shim::Broadcast<shim::UsageEvent>>(1024);
  auto receiver = feed->subscribe();
  // The receiver subscribes first and the task starts only afterwards, so the feed overflows and
  // the count stops at 1024 of 1030.
  for (int i = 0; i < 1030; ++i) feed->send(reply(i));  // six more than it can hold
  auto done = boost::asio::co_spawn(
      runtime.executor(),
      usage_forwarder_task(std::move(receiver), owner, {[&](const shim::UsageEvent&) { ++counted; }, {}, {}}),
      boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return counted == 1024; }));
  // The lost replies mustn't have ended the task.
  feed->send(reply(1));
  ASSERT_TRUE(eventually([&] { return counted == 1025; }));
  // The owner is still alive here, so it's the end of the feed that ends the task.
  feed.reset();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(UsageForwarder, EndsWhenItsOwnerIsGone) {
  async::Runtime runtime;
  auto owner = std::make_shared<int>(0);
  std::atomic<int> counted{0};
  shim::Broadcast<shim::UsageEvent> feed(1024);
  auto done = boost::asio::co_spawn(
      runtime.executor(),
      usage_forwarder_task(feed.subscribe(), owner, {[&](const shim::UsageEvent&) { ++counted; }, {}, {}}),
      boost::asio::use_future);
  // The owner goes before the reply is sent, so the task must end without calling the hook.
  owner.reset();
  feed.send(reply(1));
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(counted, 0);
}

TEST(UsageAutosave, TellsTheFrontEndOnlyAfterAWriteAndEndsWithItsOwner) {
  async::Runtime runtime;
  auto owner = std::make_shared<int>(0);
  std::atomic<int> changes{0}, saves{0}, events{0};
  UsageHooks hooks{{},
                   [&] {
                     ++saves;
                     // Reads and resets in one step, so five changes make one write and one event.
                     return changes.exchange(0) > 0;
                   },
                   [&] { ++events; }};
  auto done = boost::asio::co_spawn(
      runtime.executor(), usage_autosave_task(owner, runtime.blocking_pool(), hooks, 20ms), boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return saves >= 3; }));
  EXPECT_EQ(events, 0);  // nothing changed: no event
  changes = 5;           // several replies within one period
  ASSERT_TRUE(eventually([&] { return events == 1; }));
  const int after = saves;
  // Three more rounds give a second event for the same changes time to show up.
  ASSERT_TRUE(eventually([&] { return saves > after + 2; }));
  EXPECT_EQ(events, 1);
  owner.reset();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace zqv::runtime
