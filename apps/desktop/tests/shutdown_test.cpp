/*
 * Checks that the stages run in one fixed order whatever order they were registered in, and that a
 * repeated or concurrent call runs nothing a second time. The callbacks write to locals captured
 * by reference, so the results are read only once the runs are over.
 */
#include "apps/desktop/shutdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zqv::desktop {
namespace {

TEST(Shutdown, RunsTheStagesOnceInTheFixedOrder) {
  Shutdown shutdown;
  std::vector<std::string> order;
  // Registered out of order, as services come up in their own order.
  shutdown.set(ShutdownStage::RuntimeManager, [&] { order.push_back("manager"); });
  shutdown.set(ShutdownStage::GatewayHub, [&] { order.push_back("gateway"); });
  shutdown.set(ShutdownStage::AgentHub, [&] { order.push_back("hub"); });
  shutdown.set(ShutdownStage::Scheduler, [&] { order.push_back("scheduler"); });
  EXPECT_TRUE(shutdown.run_once());
  EXPECT_FALSE(shutdown.run_once());
  EXPECT_EQ(order, (std::vector<std::string>{"gateway", "scheduler", "hub", "manager"}));
}

TEST(Shutdown, MissingStagesAreSkippedAndConcurrentCallersRunItOnce) {
  Shutdown shutdown;
  std::atomic<int> runs{0};
  shutdown.set(ShutdownStage::Scheduler, [&] { ++runs; });
  std::atomic<int> winners{0};
  std::vector<std::thread> callers;
  // Each of the eight racing threads adds 1 only when its own call returned true, so a sum of 1
  // proves a single winner.
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { winners += shutdown.run_once() ? 1 : 0; });
  for (auto& t : callers) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace zqv::desktop
