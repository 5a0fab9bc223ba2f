#include "codex-responses-shim/server/detail/exchange.hpp"

#include <fmt/format.h>

#include <utility>

#include "codex-responses-shim/dialect/messages.hpp"
#include "codex-responses-shim/server/detail/replies.hpp"
#include "codex-responses-shim/server/detail/translation_stream.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/base/log.hpp"

namespace zqv::shim {
namespace {

http::ServerResponse upstream_failure(std::string_view what, const Error& error) {
  return upstream_error_response(std::string(what) + error.full_text());
}

// The reply read whole: shaped for the agent as one JSON body.
http::ServerResponse whole_body_reply(ShimState& state, std::uint64_t request, const ShimRoute& route, int status,
                                      http::Headers head, std::string body, const ReplyContext& context) {
  if (!context.reply_model)
    return finish_unstreamed_reply(state, request, status, std::move(head), std::move(body), context);
  state.log().write(request, "response-upstream-raw.json", body);
  head.set("content-type", "application/json");
  if (!is_success(status)) {
    return finish_unstreamed_reply(state, request, status, std::move(head), upstream_error_body(body), context);
  }
  const TranslationContext translation{*context.reply_model, context.conversation_hash};
  WholeReply whole =
      final_response_reply(final_response_from_sse(translate_whole_reply(route.dialect, translation, body)));
  return finish_unstreamed_reply(state, request, whole.status, std::move(head), std::move(whole.body), context);
}

}  // namespace

async::Task<Result<http::ResponseStream>> send_upstream(ShimState& state, const ShimRoute& route,
                                                        const http::Headers& agent_headers, http::Body body) {
  http::Request request;
  request.method = "POST";
  request.url = route.base_url + std::string(dialect_path(route.dialect));
  if (route.dialect == Dialect::responses) {
    request.headers = copy_forwardable_headers(state.shim_key(), agent_headers, route);
  } else {
    for (auto& [name, value] : upstream_headers(route.dialect, route.key)) request.headers.add(name, value);
  }
  // The shim reads the reply's events itself; it does no decompression.
  request.headers.set("accept-encoding", "identity");
  request.body = std::move(body);
  co_return co_await state.client().open(std::move(request));
}

async::Task<http::ServerResponse> exchange_with_upstream(std::shared_ptr<ShimState> state, std::uint64_t request,
                                                         ShimRoute route, http::Body body, http::Headers agent_headers,
                                                         ReplyContext context, ModelSlot slot) {
  auto sent = co_await send_upstream(*state, route, agent_headers, body);
  if (!sent) co_return upstream_failure(upstream_failed_prefix, sent.error());
  http::ResponseStream reply = std::move(*sent);

  // The one resend: an upstream that can't check the thinking blocks the
  // shim replayed gets the request again without them.
  std::optional<std::string> read_body;
  if (context.thinking_replayed && reply.status() == 400) {
    auto first = co_await reply.read_all();
    std::string text = first ? std::move(*first) : std::string();
    std::optional<std::string> stripped;
    if (is_replayed_thinking_refusal(text)) stripped = strip_thinking_from_messages_body(body.view());
    if (stripped) {
      log::line(fmt::format("[shim #{}] ", request),
                "upstream refused the replayed thinking; sending again without it");
      auto resent = co_await send_upstream(*state, route, agent_headers, http::Body(std::move(*stripped)));
      if (!resent) co_return upstream_failure(upstream_failed_prefix, resent.error());
      reply = std::move(*resent);
    } else {
      read_body = std::move(text);
    }
  }

  const int status = reply.status();
  const bool event_stream = is_event_stream(reply.headers());
  http::Headers head = relay_response_headers(reply.headers());
  std::optional<ReplyTranslator> translator;
  if (context.reply_model) {
    translator =
        new_reply_translator(route.dialect, TranslationContext{*context.reply_model, context.conversation_hash});
  }

  if (event_stream && !read_body && (!translator || (is_success(status) && context.stream))) {
    http::ServerResponse streamed;
    streamed.status = status;
    streamed.headers = std::move(head);
    streamed.stream = std::make_unique<TranslationStream>(std::move(reply), std::move(translator), std::move(context),
                                                          std::move(slot), request, state);
    co_return streamed;
  }

  std::string whole;
  if (read_body) {
    whole = std::move(*read_body);
  } else {
    auto all = co_await reply.read_all();
    if (!all) co_return upstream_failure("upstream body failed: ", all.error());
    whole = std::move(*all);
  }

  if (event_stream && translator && is_success(status)) {
    // A stream the agent didn't ask for: translated and answered whole.
    state->log().write(request, "response-upstream.sse", whole);
    std::string events = translator->push(whole);
    events += translator->finish();
    WholeReply final_reply = final_response_reply(final_response_from_sse(events));
    head.set("content-type", "application/json");
    co_return finish_unstreamed_reply(*state, request, final_reply.status, std::move(head), std::move(final_reply.body),
                                      context);
  }
  co_return whole_body_reply(*state, request, route, status, std::move(head), std::move(whole), context);
}

}  // namespace zqv::shim
