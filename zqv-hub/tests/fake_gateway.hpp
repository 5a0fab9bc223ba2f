#pragma once
// An in-memory "--gateway" process for tests of the hub service: what the hub
// writes to it is read back line by line, what it "prints" is queued for the
// hub, and it ends when told to or when stopped.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/channel.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-hub/gateway_service.hpp"

namespace zqv::hub::testing {

using namespace std::chrono_literals;

// One launched fake gateway.
class FakeGateway {
 public:
  FakeGateway() : written_(async::make_channel<std::string>()), printed_(async::make_channel<std::string>()) {}

  void print(std::string line) { printed_.sender.send(std::move(line)); }
  void end() {
    if (ended_) return;
    ended_ = true;
    printed_.sender.close();
    std::move(*exited_).send();
  }
  std::optional<std::string> next_written(boost::asio::io_context& io, std::chrono::milliseconds limit = 2s) {
    auto line = async::block_on(io, async::with_timeout(written_.receiver.receive(), limit));
    if (!line || !*line) return std::nullopt;
    return std::move(**line);
  }
  bool stopped = false;

 private:
  friend class FakeGatewayLauncher;
  class Input final : public ServerInput {
   public:
    explicit Input(async::Sender<std::string> sink) : sink_(std::move(sink)) {}
    bool write(std::string bytes) override {
      if (bytes.ends_with('\n')) bytes.pop_back();
      return sink_.send(std::move(bytes));
    }

   private:
    async::Sender<std::string> sink_;
  };
  class Output final : public ServerOutput {
   public:
    explicit Output(async::Receiver<std::string> source) : source_(std::move(source)) {}
    async::Task<Result<std::optional<std::string>>> next_line() override { co_return co_await source_.receive(); }

   private:
    async::Receiver<std::string> source_;
  };

  async::Channel<std::string> written_;
  async::Channel<std::string> printed_;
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
    return LaunchedGateway{std::make_unique<FakeGateway::Input>(gateway->written_.sender),
                           std::make_unique<FakeGateway::Output>(std::move(gateway->printed_.receiver)),
                           std::move(exited_rx), std::move(stop_tx)};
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
