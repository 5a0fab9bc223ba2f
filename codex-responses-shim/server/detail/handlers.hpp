#pragma once
// The shim's request handlers, bound to its routes by shim.cpp.

#include <cstdint>
#include <memory>
#include <string>

#include "codex-responses-shim/server/detail/reply_context.hpp"
#include "codex-responses-shim/server/route.hpp"
#include "codex-responses-shim/server/slots.hpp"
#include "zqv-core/http/request.hpp"
#include "zqv-core/http/router.hpp"

namespace zqv::shim {

class ShimState;

// POST "/v1/responses": counts the request as in flight until its reply body
// has been sent or dropped, and runs `handle_responses`.
async::Task<http::ServerResponse> handle_responses_entry(std::shared_ptr<ShimState> state, http::ServerRequest request);
// Key check, route, rewrite, model slot and the upstream exchange. Always
// ends in a reply.
async::Task<http::ServerResponse> handle_responses(std::shared_ptr<ShimState> state, http::ServerRequest request);

// Every other method and path, body unchanged: to the route of the model the
// body names (an added model's Responses API alone, a local model's server
// or nothing), else to the local server (or, without one, only the
// Responses API of the first Responses route).
async::Task<http::ServerResponse> passthrough_request(std::shared_ptr<ShimState> state, http::ServerRequest request);

// Everything a queued request carries into its wait.
struct QueuedRequest {
  std::uint64_t number = 0;
  ShimRoute route;
  http::Body body;
  http::Headers agent_headers;
  ReplyContext context;
  std::shared_ptr<SlotGate> gate;
  std::string label;  // the request's prompt cache key, for the activity list
  TurnClass turn = TurnClass::interactive;
};

inline constexpr std::string_view waiting_notice = ": waiting for a free model slot\n\n";

// A streamed request that found every slot busy: answered at once with an
// event stream that carries a waiting notice every 10 seconds, then the reply.
http::ServerResponse sse_reply(std::shared_ptr<ShimState> state, QueuedRequest queued, async::Executor executor);

// A request that did not ask for a stream waits for its slot before it is
// answered, so it gets its whole reply (or error) as usual.
async::Task<http::ServerResponse> queued_whole_reply(std::shared_ptr<ShimState> state, QueuedRequest queued);

}  // namespace zqv::shim
