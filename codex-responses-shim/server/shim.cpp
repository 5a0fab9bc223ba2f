#include "codex-responses-shim/server/shim.hpp"

#include <chrono>
#include <utility>

#include "codex-responses-shim/server/detail/handlers.hpp"
#include "codex-responses-shim/server/detail/replies.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/server.hpp"

namespace zqv::shim {
namespace {

// By the time the server stops, every upstream exchange has been cancelled:
// what is left is sending the replies' last bytes, which a client that no
// longer reads must not hold up for long.
constexpr std::chrono::seconds stop_grace{5};

async::Task<void> shim_serve_task(std::unique_ptr<http::Server> server, async::OneshotReceiver<void> stop) {
  // A sent stop and a dropped handle both end the wait.
  (void)co_await stop.receive();
  co_await server->stop(stop_grace);
}

}  // namespace

http::Router build_shim_router(std::shared_ptr<ShimState> state) {
  http::Router router;
  router.add("POST", "/v1/responses",
             [state](http::ServerRequest request) { return handle_responses_entry(state, std::move(request)); });
  router.add("GET", "/shim/stats", [state](http::ServerRequest) -> async::Task<http::ServerResponse> {
    co_return json_response(state->stats_json());
  });
  router.add("GET", "/shim/health", [](http::ServerRequest) -> async::Task<http::ServerResponse> {
    co_return http::ServerResponse::text(200, "ok");
  });
  router.set_fallback([state](http::ServerRequest request) { return passthrough_request(state, std::move(request)); });
  return router;
}

Result<RunningShim> start_shim(async::Executor executor, ShimConfig config, std::uint16_t port) {
  ZQV_TRY(std::shared_ptr<ShimState> state, ShimState::create(std::move(config)));
  http::ServerOptions options;
  options.port = port;
  ZQV_TRY(std::unique_ptr<http::Server> server, http::Server::start(executor, build_shim_router(state), options));
  const std::uint16_t bound = server->port();
  auto [sender, receiver] = async::make_oneshot<void>();
  async::spawn(executor, shim_serve_task(std::move(server), std::move(receiver)), {"[shim] ", "shim server"});
  ShimStopHandle stop(std::move(sender), state);
  return RunningShim{std::move(state), std::move(stop), bound};
}

}  // namespace zqv::shim
