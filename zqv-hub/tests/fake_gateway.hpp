#pragma once
// An in-memory "--gateway" process for tests of the hub service: what the hub
// writes to it is read back line by line, what it "prints" is queued for the
// hub, and it ends when told to or when stopped.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-hub/gateway_service.hpp"
#include "zqv-hub/tests/fake_pipes.hpp"

namespace zqv::hub::testing {

// One launched fake gateway.
class FakeGateway : public FakePipes {
 public:
  void end() {
    if (ended_) return;
    ended_ = true;
    close_output();
    std::move(*exited_).send();
  }
  bool stopped = false;

 private:
  friend class FakeGatewayLauncher;

  std::optional<async::OneshotSender<void>> exited_;
  bool ended_ = false;
};

class FakeGatewayLauncher final : public GatewayLauncher {
 public:
  explicit FakeGatewayLauncher(async::Executor executor) : executor_(std::move(executor)) {}

  Result<LaunchedGateway> launch() override {
    launched_at.push_back(std::chrono::steady_clock::now());
    if (failures > 0) {
      --failures;
      return fail("no such program");
    }
    auto gateway = std::make_shared<FakeGateway>();
    auto [exited_tx, exited_rx] = async::make_oneshot<void>();
    auto [stop_tx, stop_rx] = async::make_oneshot<void>();
    gateway->exited_.emplace(std::move(exited_tx));
    async::spawn(executor_, watch(gateway, std::move(stop_rx)), {"[test] ", "fake gateway"});
    gateways.push_back(gateway);
    return LaunchedGateway{gateway->input(), gateway->output(), std::move(exited_rx), std::move(stop_tx)};
  }

  int failures = 0;
  std::vector<std::shared_ptr<FakeGateway>> gateways;
  std::vector<std::chrono::steady_clock::time_point> launched_at;

 private:
  static async::Task<void> watch(std::shared_ptr<FakeGateway> gateway, async::OneshotReceiver<void> stop) {
    co_await stop.receive();
    gateway->stopped = true;
    gateway->end();
  }
  async::Executor executor_;
};

}  // namespace zqv::hub::testing
