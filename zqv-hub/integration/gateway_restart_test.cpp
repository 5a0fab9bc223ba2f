// The gateway process started by the real launcher (a scripted gateway: the
// real line loop with a scripted channel), killed from outside and started
// again by the hub service after growing delays.

#include <signal.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-hub/gateway_launcher.hpp"
#include "zqv-hub/gateway_service.hpp"
#include "zqv-hub/protocol/tests/memory_inbox.hpp"
#include "zqv-hub/tests/fake_launcher.hpp"

namespace zqv::hub {
namespace {

using namespace std::chrono_literals;

class QuietHost final : public GatewayHost {
 public:
  bool confirm_pairing(const std::string&, const std::string&, const std::string&) override { return false; }
  void save_links(const State&) override {}
  void show_links(const Reachability&) override {}
  RouterSetup chat_context(const std::optional<std::string>&) override { return {}; }
};

// The real launcher, with the time of every start noted.
class TimedLauncher final : public GatewayLauncher {
 public:
  explicit TimedLauncher(std::shared_ptr<GatewayLauncher> real) : real_(std::move(real)) {}
  Result<LaunchedGateway> launch() override {
    started.push_back(std::chrono::steady_clock::now());
    return real_->launch();
  }
  std::vector<std::chrono::steady_clock::time_point> started;

 private:
  std::shared_ptr<GatewayLauncher> real_;
};

TEST(GatewayRestart, AKilledGatewayIsStartedAgainAfterGrowingDelays) {
  boost::asio::io_context io;
  boost::asio::thread_pool pool{1};
  auto app_servers = std::make_shared<testing::FakeLauncher>(io.get_executor());
  LinkHandle link = start_hub_link(io.get_executor(), app_servers, json::Value::object());
  auto launcher = std::make_shared<TimedLauncher>(
      std::make_shared<ProcessGatewayLauncher>(io.get_executor(), ZQV_SCRIPTED_GATEWAY, std::vector<std::string>{}));
  Router router(State{}, {}, {}, std::make_unique<MemoryInbox>());
  constexpr auto kUnit = 400ms;
  GatewayHub hub = GatewayHub::start(io.get_executor(), pool, link, std::make_shared<QuietHost>(), launcher,
                                     std::move(router), {.backoff_unit = kUnit, .tick = 1h, .now_ms = {}});
  hub.configure("en", {{"telegram", "t"}}, {});

  // The running gateway's process id, from the bot name its channel reports.
  auto running_pid = [&]() -> pid_t {
    HubSnapshot snapshot = async::block_on(io, hub.snapshot());
    auto found = snapshot.statuses.find("telegram");
    if (found == snapshot.statuses.end() || found->second.detail || !found->second.bot) return 0;
    return static_cast<pid_t>(std::stol(found->second.bot->substr(4)));
  };
  auto wait_for_new_pid = [&](pid_t previous) -> pid_t {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_for(10ms);
      if (pid_t pid = running_pid(); pid != 0 && pid != previous) return pid;
    }
    return 0;
  };

  pid_t pid = 0;
  for (int round = 0; round < 4; ++round) {
    pid = wait_for_new_pid(pid);
    ASSERT_NE(pid, 0) << "round " << round;
    if (round < 3) {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
  }
  // Three ends, three restarts: each waited twice as long as the one before.
  ASSERT_EQ(launcher->started.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    const auto gap = launcher->started[i] - launcher->started[i - 1];
    EXPECT_GE(gap, kUnit * (1 << (i - 1))) << i;
    EXPECT_LT(gap, kUnit * (1 << (i - 1)) + 3s) << i;
  }
  hub.shutdown();
  io.restart();
  io.run_for(500ms);
}

}  // namespace
}  // namespace zqv::hub
