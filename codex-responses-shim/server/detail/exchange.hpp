#pragma once
// The one conversation between the shim and an upstream for a prepared
// request: send it, resend once without replayed thinking when the upstream
// refuses that, and shape whatever comes back into exactly one reply for the
// agent (a translated stream, a whole reply, or a 502).

#include <cstdint>
#include <memory>

#include "codex-responses-shim/dialect/passthrough.hpp"
#include "codex-responses-shim/server/detail/reply_context.hpp"
#include "codex-responses-shim/server/route.hpp"
#include "codex-responses-shim/server/slots.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/http/router.hpp"

namespace zqv::shim {

class ShimState;

// A 2xx status.
inline bool is_success(int status) { return status >= 200 && status <= 299; }

// Starts the upstream POST for `route`'s dialect and gives its reply head.
async::Task<Result<http::ResponseStream>> send_upstream(ShimState& state, const ShimRoute& route,
                                                        const http::Headers& agent_headers, http::Body body);

// Never fails: every failure becomes a reply. The slot is held until the
// upstream's work is over (for a stream: until the stream is dropped).
async::Task<http::ServerResponse> exchange_with_upstream(std::shared_ptr<ShimState> state, std::uint64_t request,
                                                         ShimRoute route, http::Body body, http::Headers agent_headers,
                                                         ReplyContext context, ModelSlot slot);

// The repairs a whole reply gets before the agent sees it (reasoning tags,
// the agent's own tool names and forms, needless escalations and
// justifications). False when none applies and the body may go out as it came.
bool rewrite_whole_reply(json::Value& reply, const ReplyContext& context, RepairCounts& counts);

// A reply the shim holds whole: logs it, reports its usage, turns a context
// overflow of a streamed request into the overflow events, repairs it and
// answers with the given status and headers.
http::ServerResponse finish_unstreamed_reply(ShimState& state, std::uint64_t request, int status, http::Headers headers,
                                             std::string body, const ReplyContext& context);

}  // namespace zqv::shim
