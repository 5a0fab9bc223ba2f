/*
 * Checks how cancellation spreads through a tree of sources and reaches callbacks and awaited
 * operations. A source built from a token becomes a child of that token's source, so a cancel
 * travels down the tree but not up or sideways. Callbacks stay registered as long as their
 * registration object lives, and until_cancelled() turns a cancel into an empty or false result
 * for the operation it wraps.
 */
#include "zqv-core/async/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/select.hpp"

namespace zqv::async {
namespace {

using namespace std::chrono_literals;

TEST(Cancel, CancellingAParentReachesEveryDescendantButNotTheOtherWay) {
  CancelSource root;
  CancelSource child(root.token());
  CancelSource grandchild = child.child();
  CancelSource sibling = root.child();

  child.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  root.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(CancelSource(root.token()).is_cancelled()) << "a child of a cancelled parent starts cancelled";
  EXPECT_FALSE(CancelToken().is_cancelled());
}

TEST(Cancel, ATokenKeepsItsLinkToTheParentAfterItsSourceIsGone) {
  CancelSource root;
  // The temporary source dies at the end of this statement, so the token alone must keep the link
  // to root.
  CancelToken orphaned = CancelSource(root.token()).token();
  root.cancel();
  EXPECT_TRUE(orphaned.is_cancelled());
}

TEST(Cancel, CallbacksRunOnceAndNotAfterDeregistration) {
  CancelSource source;
  int kept = 0;
  int removed = 0;
  auto keep = source.token().on_cancel([&] { ++kept; });
  {
    auto dropped = source.token().on_cancel([&] { ++removed; });
  }
  source.cancel();
  source.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(removed, 0);

  int late = 0;
  auto after = source.token().on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "registering on a cancelled token runs the callback at once";
}

TEST(Cancel, DeregisteringWaitsForACallbackRunningOnAnotherThread) {
  CancelSource source;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  auto registration = source.token().on_cancel([&] {
    entered = true;
    std::this_thread::sleep_for(30ms);
    finished = true;
  });
  std::thread canceller([&] { source.cancel(); });
  while (!entered) std::this_thread::yield();
  // The callback has been entered and sleeps for 30 ms, so reset() has to block until it returns;
  // otherwise finished could still be false below. Code that destroys what a callback captures
  // relies on this wait.
  registration.reset();
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(Cancel, CancellingFromAnotherThreadStopsAnAwaitedOperationPromptly) {
  asio::io_context io;
  CancelSource root;
  CancelSource job(root.token());
  // Cancels root rather than job, so the wake has to pass from parent to child and also from this
  // thread to the one running io.
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    root.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  bool completed = block_on(io, until_cancelled(job.token(), sleep_for(10s)));
  canceller.join();
  EXPECT_FALSE(completed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Cancel, AnAlreadyCancelledTokenDoesNotStartTheOperation) {
  asio::io_context io;
  CancelSource source;
  source.cancel();
  bool started = false;
  auto op = [&]() -> Task<int> {
    started = true;
    co_return 1;
  };
  // Calling op() only creates the coroutine. Its body runs when awaited, so started shows whether
  // until_cancelled() ever began it.
  EXPECT_FALSE(block_on(io, until_cancelled(source.token(), op())).has_value());
  EXPECT_FALSE(started);
  EXPECT_EQ(block_on(io, until_cancelled(CancelToken(), op())), 1);
}

}  // namespace
}  // namespace zqv::async
