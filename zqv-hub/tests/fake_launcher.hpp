#pragma once
// An in-memory app-server for tests of the link and the relay: what the link
// writes to it is read back line by line, what it "prints" is queued for the
// link, and its end is reported the way the real launcher's watch does.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-hub/launcher.hpp"
#include "zqv-hub/tests/fake_pipes.hpp"

namespace zqv::hub::testing {

// One launched fake process.
class FakeServer : public FakePipes {
 public:
  // The process ends by itself (or, after a stop, because it was stopped).
  void end(std::optional<std::int32_t> code, std::string tail) {
    if (ended_) return;
    ended_ = true;
    close_output();
    if (exit_) std::move(*exit_).send(AppServerExit{code, std::move(tail)});
  }

  bool stop_requested() const { return stop_requested_; }
  bool ended() const { return ended_; }
  // Ignore stop requests (a process that hangs on its way out).
  bool hang_on_stop = false;

 private:
  friend class FakeLauncher;

  std::optional<async::OneshotSender<AppServerExit>> exit_;
  bool stop_requested_ = false;
  bool ended_ = false;
};

class FakeLauncher final : public AppServerLauncher {
 public:
  explicit FakeLauncher(async::Executor executor) : executor_(std::move(executor)) {}

  std::uint64_t config_generation() override { return generation; }
  std::optional<std::string> workspace_dir() override { return workspace; }

  Result<LaunchedAppServer> launch() override {
    if (failure) return fail(*failure);
    auto server = std::make_shared<FakeServer>();
    auto [exit_tx, exit_rx] = async::make_oneshot<AppServerExit>();
    auto [stop_tx, stop_rx] = async::make_oneshot<void>();
    server->exit_.emplace(std::move(exit_tx));
    async::spawn(executor_, watch(server, std::move(stop_rx)), {"[test] ", "fake watch"});
    servers.push_back(server);
    // No `exited` signal: the link makes its own.
    return LaunchedAppServer{
        .exited = std::nullopt,
        .input = server->input(),
        .output = server->output(),
        .exit = std::move(exit_rx),
        .stop = std::move(stop_tx),
    };
  }

  FakeServer& server(std::size_t number) { return *servers.at(number - 1); }

  std::uint64_t generation = 0;
  std::optional<std::string> workspace = "/ws";
  std::optional<Error> failure;  // the next launches fail with this
  std::vector<std::shared_ptr<FakeServer>> servers;

 private:
  // Like the launcher's watch: a stop request (or the link letting go) ends the process.
  static async::Task<void> watch(std::shared_ptr<FakeServer> server, async::OneshotReceiver<void> stop) {
    co_await stop.receive();
    server->stop_requested_ = true;
    if (!server->hang_on_stop) server->end(std::nullopt, "");
  }

  async::Executor executor_;
};

}  // namespace zqv::hub::testing
