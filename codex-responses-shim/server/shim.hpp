#pragma once
// Starting the Responses shim: the loopback server the agent uses as its
// model provider. POST "/v1/responses" is the model road; GET "/shim/stats"
// and "/shim/health" report; everything else is passed through.
//
//   ZQV_TRY(RunningShim shim, start_shim(runtime.executor(), config));
//   shim.state->set_local_upstream(route);   // when a local server is ready
//   ... shim.stop.stop();                     // or drop it: graceful stop

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/http/router.hpp"

namespace zqv::shim {

// Stops the shim's server when told to or when dropped: it stops accepting,
// ends every exchange with an upstream at once (the replies still waiting on
// one end as failed, so nothing is left holding the shim's state and its
// HTTP client's thread), ends the usage and activity feeds' waits, lets
// those replies go out, then closes.
class ShimStopHandle {
 public:
  ShimStopHandle(async::OneshotSender<void> sender, std::weak_ptr<ShimState> state)
      : sender_(std::make_unique<async::OneshotSender<void>>(std::move(sender))), state_(std::move(state)) {}
  ShimStopHandle(ShimStopHandle&&) noexcept = default;
  ShimStopHandle& operator=(ShimStopHandle&&) noexcept = default;
  ~ShimStopHandle() { stop(); }

  void stop() {
    if (sender_) std::move(*sender_).send();
    sender_.reset();
    if (auto state = state_.lock()) {
      state->cancel_upstreams();
      state->close_feeds();
    }
    state_.reset();
  }

 private:
  std::unique_ptr<async::OneshotSender<void>> sender_;
  std::weak_ptr<ShimState> state_;
};

struct RunningShim {
  std::shared_ptr<ShimState> state;
  ShimStopHandle stop;
  std::uint16_t port = 0;

  // "http://127.0.0.1:<port>"
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// The shim's routes over a state.
http::Router build_shim_router(std::shared_ptr<ShimState> state);

// Builds the state and starts serving on 127.0.0.1:`port` (0: any free port).
// Fails when the log folder, the HTTP client or the listener can't be made.
Result<RunningShim> start_shim(async::Executor executor, ShimConfig config, std::uint16_t port = 0);

}  // namespace zqv::shim
