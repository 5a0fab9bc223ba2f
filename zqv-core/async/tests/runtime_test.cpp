/*
 * Tests a runtime with one service thread for coroutines and a pool for blocking calls.
 * run_blocking() sends a callable to the pool and brings its return value or exception back to the
 * coroutine, which resumes on the service thread. The tests enter from their own thread, with
 * wait_on() for a single result or spawn() and drain() for many tasks.
 */
#include "zqv-core/async/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/base/result.hpp"

namespace zqv::async {
namespace {

// Both defaults are the failing answers, so the test can't pass unless probe_threads() has set
// them.
struct Where {
  bool fn_on_service_thread = true;
  bool resumed_on_service_thread = false;
};

Task<Where> probe_threads(Runtime& rt) {
  Where where;
  auto ask = [&] { return rt.on_service_thread(); };
  where.fn_on_service_thread = co_await run_blocking(rt.blocking_pool(), std::move(ask));
  where.resumed_on_service_thread = rt.on_service_thread();
  co_return where;
}

TEST(Runtime, RunBlockingRunsOnThePoolAndResumesOnTheServiceThread) {
  Runtime rt({.blocking_threads = 2});
  Where where = wait_on(rt.executor(), probe_threads(rt));
  EXPECT_FALSE(where.fn_on_service_thread);
  EXPECT_TRUE(where.resumed_on_service_thread);
}

// Joins three outcomes into one string: the message of a failed Result, which comes back as a
// value and isn't thrown, the number of times a void callable ran, and the text of an exception
// thrown on the pool.
Task<std::string> blocking_results(Runtime& rt) {
  auto failing = []() -> Result<int> { return fail("disk gone"); };
  Result<int> failed = co_await run_blocking(rt.blocking_pool(), std::move(failing));
  // A plain int is enough, as the coroutine reads it only after the pool job has finished.
  int calls = 0;
  auto count = [&] { ++calls; };
  co_await run_blocking(rt.blocking_pool(), std::move(count));
  std::string thrown;
  try {
    auto throwing = []() -> int { throw std::runtime_error("pool job threw"); };
    co_await run_blocking(rt.blocking_pool(), std::move(throwing));
  } catch (const std::runtime_error& e) {
    thrown = e.what();
  }
  co_return failed.error().message() + " " + std::to_string(calls) + " " + thrown;
}

TEST(Runtime, RunBlockingCarriesResultsVoidAndExceptions) {
  Runtime rt;
  EXPECT_EQ(wait_on(rt.executor(), blocking_results(rt)), "disk gone 1 pool job threw");
}

TEST(Runtime, EveryTaskRunsOnTheOneServiceThread) {
  Runtime rt;
  std::atomic<int> off_thread{0};
  std::atomic<int> finished{0};
  constexpr int kTasks = 64;
  // The coroutines reach the captures through this closure, so it has to stay alive until drain()
  // returns.
  auto task = [&]() -> Task<void> {
    // Each round leaves the service thread and comes back, which makes 64 * 20 = 1280 chances to
    // resume on a wrong thread.
    for (int i = 0; i < 20; ++i) {
      if (!rt.on_service_thread()) ++off_thread;
      auto nothing = [] {};
      co_await run_blocking(rt.blocking_pool(), std::move(nothing));
    }
    ++finished;
  };
  for (int i = 0; i < kTasks; ++i) spawn(rt.executor(), task(), {"[test] ", "hop"});
  rt.drain();
  EXPECT_EQ(finished, kTasks);
  EXPECT_EQ(off_thread, 0);
}

TEST(Runtime, AThrowingHandlerIsLoggedAndTheLoopGoesOn) {
  Runtime rt;
  // Posted before the task below, so the loop meets the exception first and must still deliver the
  // 7.
  asio::post(rt.executor(), [] { throw std::runtime_error("a handler threw"); });
  EXPECT_EQ(wait_on(rt.executor(), []() -> Task<int> { co_return 7; }()), 7);
}

TEST(Runtime, CancellationIsToldApartFromFailure) {
  auto as_ptr = [](auto error) { return std::make_exception_ptr(error); };
  EXPECT_TRUE(is_cancellation(as_ptr(boost::system::system_error(asio::error::operation_aborted))));
  EXPECT_FALSE(is_cancellation(as_ptr(boost::system::system_error(asio::error::connection_reset))));
  EXPECT_FALSE(is_cancellation(as_ptr(std::runtime_error("x"))));
  // A null pointer is what asio passes to a completion handler when a coroutine ends normally.
  EXPECT_FALSE(is_cancellation(nullptr));
}

}  // namespace
}  // namespace zqv::async
