#include <fmt/format.h>

#include <chrono>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "codex-responses-shim/server/detail/exchange.hpp"
#include "codex-responses-shim/server/detail/handlers.hpp"
#include "codex-responses-shim/server/detail/replies.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/body_stream.hpp"

namespace zqv::shim {
namespace {

constexpr std::chrono::seconds notice_interval{10};
// Room for a good run of events while the agent reads slower than the model writes.
constexpr std::size_t relay_buffer_bytes = 256 * 1024;

void note_queued(ShimState& state, const QueuedRequest& queued) {
  bump(state.stats().queued);
  log::write(fmt::format("[shim #{}] ", queued.number), "rule13 queued ({}): all {} slots busy",
             turn_class_name(queued.turn), queued.gate->capacity());
}

// What the relay sends of an exchange's reply: the event stream itself, or
// one failure event for anything else.
async::Task<void> deliver(http::ServerResponse reply, http::PipeWriter& writer) {
  const bool success = reply.status >= 200 && reply.status <= 299;
  if (success && is_event_stream(reply.headers)) {
    if (!reply.stream) {
      co_await writer.write(std::move(reply.body));
      co_return;
    }
    for (;;) {
      auto piece = co_await reply.stream->next();
      if (!piece) {
        writer.fail(std::move(piece).error());
        co_return;
      }
      if (!*piece) co_return;
      if (!co_await writer.write(std::move(**piece))) co_return;  // the agent left: drop the upstream
    }
  }
  std::string body = std::move(reply.body);
  if (reply.stream) {
    for (;;) {
      auto piece = co_await reply.stream->next();
      if (!piece || !*piece) break;
      body += **piece;
    }
  }
  co_await writer.write(relay_failure_event(reply.status, body));
}

// Waits for a slot, asks the upstream and relays its answer.
async::Task<void> relay_upstream(std::shared_ptr<ShimState> state, QueuedRequest queued, http::PipeWriter& writer) {
  auto executor = co_await boost::asio::this_coro::executor;
  ModelSlot slot;
  {
    RequestTicket ticket = queued.gate->begin_request(queued.label);
    SlotWait wait(executor, queued.gate, queued.turn, state->clock());
    for (;;) {
      auto taken = co_await wait.next(notice_interval);
      if (taken) {
        slot = std::move(*taken);
        break;
      }
      if (!co_await writer.write(std::string(waiting_notice))) co_return;
    }
  }
  http::ServerResponse reply =
      co_await exchange_with_upstream(state, queued.number, std::move(queued.route), std::move(queued.body),
                                      std::move(queued.agent_headers), std::move(queued.context), std::move(slot));
  co_await deliver(std::move(reply), writer);
}

async::Task<void> relay_upstream_task(std::shared_ptr<ShimState> state, QueuedRequest queued, http::PipeWriter writer) {
  using namespace boost::asio::experimental::awaitable_operators;
  // An agent that leaves (a turn stopped) ends the relay at once, whatever it
  // waits for: its place in line, the upstream's answer or its next event.
  // The upstream request is dropped then, not at the next write that fails.
  co_await (relay_upstream(std::move(state), std::move(queued), writer) || writer.reader_gone());
  writer.close();
}

}  // namespace

http::ServerResponse sse_reply(std::shared_ptr<ShimState> state, QueuedRequest queued, async::Executor executor) {
  note_queued(*state, queued);
  http::Pipe pipe = http::make_pipe(executor, relay_buffer_bytes);
  async::spawn(executor, relay_upstream_task(std::move(state), std::move(queued), std::move(pipe.writer)),
               {"[shim] ", "shim relay"});
  return http::ServerResponse::event_stream(std::move(pipe.reader));
}

async::Task<http::ServerResponse> queued_whole_reply(std::shared_ptr<ShimState> state, QueuedRequest queued) {
  note_queued(*state, queued);
  ModelSlot slot;
  {
    RequestTicket ticket = queued.gate->begin_request(queued.label);
    slot = co_await acquire_model_slot(queued.gate, queued.turn, state->clock());
  }
  co_return co_await exchange_with_upstream(state, queued.number, std::move(queued.route), std::move(queued.body),
                                            std::move(queued.agent_headers), std::move(queued.context),
                                            std::move(slot));
}

}  // namespace zqv::shim
