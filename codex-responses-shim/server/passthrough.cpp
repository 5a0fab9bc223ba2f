#include <optional>
#include <string>
#include <utility>

#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/server/detail/exchange.hpp"
#include "codex-responses-shim/server/detail/forward_target.hpp"
#include "codex-responses-shim/server/detail/handlers.hpp"
#include "codex-responses-shim/server/detail/replies.hpp"
#include "codex-responses-shim/server/state.hpp"

namespace zqv::shim {
namespace {

// The upstream's body passed on as it arrives.
class UpstreamBody final : public http::BodySource {
 public:
  explicit UpstreamBody(http::ResponseStream stream) : stream_(std::move(stream)) {}
  boost::asio::awaitable<Result<std::optional<std::string>>> next() override { return stream_.next(); }

 private:
  http::ResponseStream stream_;
};

// A route the user added gets its stored key only on the Responses API the
// agent uses, never on any method and path the agent happens to send: the
// target the service is sent, with nothing left in it to resolve.
std::optional<std::string> target_for_added_route(std::string_view method, std::string_view target) {
  if (method != "POST") return std::nullopt;
  return service_forward_target(target);
}

// The "model" a JSON body names; none for any other body.
std::optional<std::string> requested_model(std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  const std::string* model = read::text(*parsed, "model");
  return model ? std::optional<std::string>(*model) : std::nullopt;
}

}  // namespace

async::Task<http::ServerResponse> passthrough_request(std::shared_ptr<ShimState> state, http::ServerRequest request) {
  if (auto refusal = check_shim_key(*state, request.headers)) co_return std::move(*refusal);
  const std::optional<std::string> model = requested_model(request.body);
  ShimState::PassthroughTarget target = state->passthrough_upstream(model);
  if (target.route.base_url.empty()) {
    bump(state->stats().no_upstream);
    co_return shim_error_response(503, "no model is configured", "zqv_no_model");
  }
  std::string forwarded = request.target.starts_with("/") ? request.target : std::string("/");
  if (!target.local) {
    if (target.route.dialect != Dialect::responses) {
      co_return shim_error_response(404, "this path is not forwarded to the model service", "shim_not_forwarded");
    }
    std::optional<std::string> allowed = target_for_added_route(request.method, request.target);
    if (!allowed) {
      co_return shim_error_response(404, "this path is not forwarded to the model service", "shim_not_forwarded");
    }
    forwarded = std::move(*allowed);
  }

  http::Request upstream;
  upstream.method = request.method;
  upstream.url = target.route.base_url + forwarded;
  upstream.headers = copy_forwardable_headers(state->shim_key(), request.headers, target.route);
  upstream.body = http::Body(std::move(request.body));
  auto opened = co_await state->client().open(std::move(upstream));
  if (!opened) co_return upstream_error_response(std::string(upstream_failed_prefix) + opened.error().full_text());

  http::ServerResponse reply;
  reply.status = opened->status();
  reply.headers = relay_response_headers(opened->headers());
  reply.stream = std::make_unique<UpstreamBody>(std::move(*opened));
  co_return reply;
}

}  // namespace zqv::shim
