#include "zqv-core/async/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "zqv-core/base/result.hpp"

namespace zqv::async {
namespace {

struct Where {
  bool fn_on_service_thread = true;
  bool resumed_on_service_thread = false;
};

Task<void> probe_threads(Runtime& rt, std::promise<Where>& out) {
  auto io = rt.io_context().get_executor();
  Where where;
  where.fn_on_service_thread =
      co_await run_blocking(rt.blocking_pool(), [&] { return io.running_in_this_thread(); });
  where.resumed_on_service_thread = io.running_in_this_thread();
  out.set_value(where);
}

TEST(Runtime, RunBlockingRunsOnThePoolAndResumesOnTheServiceThreads) {
  Runtime rt({.service_threads = 2, .blocking_threads = 1});
  std::promise<Where> result;
  spawn(rt.executor(), probe_threads(rt, result), "probe");
  Where where = result.get_future().get();
  EXPECT_FALSE(where.fn_on_service_thread);
  EXPECT_TRUE(where.resumed_on_service_thread);
}

Task<void> blocking_results(Runtime& rt, std::promise<std::string>& out) {
  Result<int> failed =
      co_await run_blocking(rt.blocking_pool(), []() -> Result<int> { return fail("disk gone"); });
  int calls = 0;
  co_await run_blocking(rt.blocking_pool(), [&] { ++calls; });
  out.set_value(failed.error().message() + " " + std::to_string(calls));
}

TEST(Runtime, RunBlockingCarriesResultsAndVoid) {
  Runtime rt;
  std::promise<std::string> result;
  spawn(rt.executor(), blocking_results(rt, result), "results");
  EXPECT_EQ(result.get_future().get(), "disk gone 1");
}

}  // namespace
}  // namespace zqv::async
