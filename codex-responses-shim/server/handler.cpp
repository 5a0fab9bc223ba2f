#include <fmt/format.h>

#include <utility>

#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/dialect/routing.hpp"
#include "codex-responses-shim/request/sequence.hpp"
#include "codex-responses-shim/server/detail/exchange.hpp"
#include "codex-responses-shim/server/detail/handlers.hpp"
#include "codex-responses-shim/server/detail/replies.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::shim {
namespace {

// Counts one Responses request as in flight for as long as it lives.
class InFlight {
 public:
  explicit InFlight(std::shared_ptr<ShimState> state) : state_(std::move(state)) { ++state_->in_flight_count(); }
  InFlight(InFlight&& other) noexcept : state_(std::move(other.state_)) {}
  InFlight& operator=(InFlight&&) = delete;
  ~InFlight() {
    if (state_) --state_->in_flight_count();
  }

 private:
  std::shared_ptr<ShimState> state_;
};

// A streamed reply body that keeps the request counted until it is dropped.
class CountedBody final : public http::BodySource {
 public:
  CountedBody(std::unique_ptr<http::BodySource> inner, InFlight guard)
      : inner_(std::move(inner)), guard_(std::move(guard)) {}
  boost::asio::awaitable<Result<std::optional<std::string>>> next() override { return inner_->next(); }
  boost::asio::awaitable<Result<std::optional<TextParts>>> next_parts() override { return inner_->next_parts(); }

 private:
  std::unique_ptr<http::BodySource> inner_;
  InFlight guard_;
};

// "content-encoding" other than identity: the body can't be read as JSON. A
// value holding bytes outside visible ASCII is ignored like no header.
bool is_encoded(const http::Headers& headers) {
  auto encoding = headers.find("content-encoding");
  if (!encoding) return false;
  for (char c : *encoding) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return !http::iequals(*encoding, "identity");
}

// Routes that can't use a rewrite get it switched off in the request's copy.
Rules rules_for_route(Rules rules, const ShimRoute& route) {
  if (route.remote_host) {
    for (Rule rule : {Rule::repair_reasoning_items, Rule::close_items_early, Rule::wrap_up_note, Rule::repeat_note})
      rules.turn_off(rule);
  }
  if (route.dialect == Dialect::messages) {
    for (Rule rule : {Rule::move_output_images, Rule::repair_reasoning_items, Rule::wrap_up_note, Rule::repeat_note})
      rules.turn_off(rule);
  } else if (route.dialect == Dialect::chat) {
    rules.turn_off(Rule::repair_reasoning_items);
  }
  return rules;
}

// "zqv-m-<id>": the name the agent asks for a model the user added by.
bool names_added_model(std::string_view model) {
  constexpr std::string_view prefix = "zqv-m-";
  return model.size() > prefix.size() && model.starts_with(prefix);
}

bool key_missing(const ShimRoute& route) { return !route.key || text::trim(*route.key).empty(); }

void count_rewrite(ShimStats& stats, const RewriteResult& result, const Rules& rules) {
  stats.add(result.rewrites, rules.on(Rule::drop_unsupported_tools));
  bump(result.route_label ? stats.routed : stats.unrouted);
  if (result.pinned_slot) bump(stats.slots_pinned);
  if (result.wrap_up) bump(stats.wrap_up_notes);
  if (result.repeat_runs) bump(stats.repeat_notes);
}

// The body to send upstream and what its reply needs to know.
struct Prepared {
  http::Body body;
  ReplyContext context;
};

Prepared rewrite_for_route(ShimState& state, std::uint64_t number, json::Value& request,
                           const ResolvedUpstream& upstream, const Rules& rules, const RewriteRequest& known) {
  const ShimRoute& route = upstream.route;
  RewriteTarget target;
  target.models = route.models;
  target.context_tokens = route.context_tokens;
  target.remote_host = route.remote_host;
  target.dialect = route.dialect;
  target.pin_table = upstream.pin_table.get();
  const auto estimate = [&state](std::string_view key, std::uint64_t size) { return state.estimate_tokens(key, size); };
  ReplyContext context;
  context.usage.model = std::string(read::text_or_empty(request, "model"));  // before routing renames it
  RewriteResult rewritten = rewrite_request(request, target, rules, known, estimate);

  count_rewrite(state.stats(), rewritten, rules);
  const std::string prefix = fmt::format("[shim #{}] ", number);
  // The trail is a debug aid: written with the request log only.
  if (state.log().on())
    for (const std::string& line : rewritten.lines) log::line(prefix, line);
  state.log().write(number, "request-out.json", rewritten.body);

  context.prompt_cache_key = known.prompt_cache_key;
  context.usage.external = !upstream.local();
  context.usage.background = known.background;
  context.usage.chat_app = known.chat_app;
  context.reply_model = std::move(rewritten.reply_model);
  context.conversation_hash = rewritten.conversation_hash;
  context.reasoning_prefix_model = known.reasoning_prefix_model;
  if (rules.on(Rule::drop_needless_escalations)) context.network = std::move(rewritten.network);
  context.rewrites = std::move(rewritten.rewrites.tools);
  context.request_size = rewritten.request_size;
  context.rules = rules;
  context.stream = rewritten.stream;
  context.thinking_replayed = rewritten.thinking_replayed;
  return Prepared{http::Body(std::move(rewritten.body)), std::move(context)};
}

// What a server without the route answers: llama-server and most others
// 404, some 405.
bool lacks_endpoint(int status) { return status == 404 || status == 405; }

// What the person reads when their server answered neither API.
std::string missing_api_message(std::string_view base_url, int status, std::string_view body) {
  const json::Value parsed = json::parse(body).value_or(json::Value(nullptr));
  const std::string* said = read::as_text(read::path(parsed, {"error", "message"}));
  return fmt::format("The server at {} answered {} to both the Responses API and chat completions{}{}", base_url,
                     status, said != nullptr ? ": " : ".", said != nullptr ? first_chars(*said, 500) : std::string());
}

// The request once more, translated to chat completions for a server of the
// user's own that has no Responses API. Remembered once the server answers.
async::Task<http::ServerResponse> answer_in_chat(std::shared_ptr<ShimState> state, std::uint64_t number,
                                                 ShimRoute route, json::Value request, RewriteRequest known,
                                                 http::Headers agent_headers) {
  log::line(fmt::format("[shim #{}] ", number), "no Responses API at this server; asking its chat completions");
  const ShimRoute chat = chat_completions_route(route);
  known.reasoning_prefix_model.reset();
  const Rules rules = rules_for_route(state->rules(), chat);
  Prepared prepared =
      rewrite_for_route(*state, number, request, ResolvedUpstream{chat, nullptr, nullptr}, rules, known);
  const bool stream = prepared.context.stream;
  http::ServerResponse reply =
      co_await exchange_with_upstream(state, number, chat, std::move(prepared.body), std::move(agent_headers),
                                      std::move(prepared.context), ModelSlot{});
  if (is_success(reply.status)) state->learn_dialect(route, Dialect::chat);
  if (!lacks_endpoint(reply.status) || !stream) co_return reply;
  // The agent would show this as an error of the shim's own address: name
  // the server the person added instead.
  co_return failed_stream_response(missing_api_message(route.base_url, reply.status, reply.body));
}

}  // namespace

async::Task<http::ServerResponse> handle_responses_entry(std::shared_ptr<ShimState> state,
                                                         http::ServerRequest request) {
  InFlight guard(state);
  http::ServerResponse reply;
  try {
    reply = co_await handle_responses(state, std::move(request));
  } catch (const std::exception& error) {
    // Whatever went wrong, the agent gets an answer it can show.
    log::line("[shim] ", fmt::format("request failed: {}", error.what()));
    reply = shim_error_response(500, "the shim couldn't handle the request", "shim_internal_error");
  }
  if (reply.stream) reply.stream = std::make_unique<CountedBody>(std::move(reply.stream), std::move(guard));
  co_return reply;
}

async::Task<http::ServerResponse> handle_responses(std::shared_ptr<ShimState> state, http::ServerRequest request) {
  if (auto refusal = check_shim_key(*state, request.headers)) co_return std::move(*refusal);
  // The server has read the whole body (or refused it) before we get here.
  const std::uint64_t number = state->next_request_number();
  const std::string prefix = fmt::format("[shim #{}] ", number);
  ShimStats& stats = state->stats();
  bump(stats.requests);

  const bool encoded = is_encoded(request.headers);
  std::optional<json::Value> parsed;
  if (!encoded) {
    if (auto value = json::parse(request.body)) parsed = std::move(*value);
  }

  std::optional<std::string_view> model;
  if (parsed) {
    if (const std::string* name = read::text(*parsed, "model")) model = *name;
  }
  ResolvedUpstream upstream = state->resolve_route(model);
  const ShimRoute& route = upstream.route;
  if (model && upstream.local() && names_added_model(*model)) {
    // A model the user added and then removed must not be answered by
    // whatever the local server runs.
    bump(stats.no_upstream);
    // The page says the cause in its own words; the log keeps the details.
    log::line(prefix, fmt::format("refused: no model named {} is configured", *model));
    co_return shim_error_response(404, fmt::format("no model named {} is configured", *model), "zqv_unknown_model");
  }
  if (route.base_url.empty()) {
    bump(stats.no_upstream);
    log::line(prefix,
              fmt::format("refused: no model is configured for {}", model.value_or("a request without a model")));
    co_return shim_error_response(503, "no model is configured", "zqv_no_model");
  }
  if (route.requires_key && key_missing(route)) {
    bump(stats.no_key);
    co_return shim_error_response(401,
                                  "The key for this service couldn't be read from the system keychain. Restart the "
                                  "app, and allow access if your system asks.",
                                  "zqv_no_key");
  }

  RewriteRequest known;
  if (parsed) {
    known.prompt_cache_key = std::string(read::text_or_empty(*parsed, "prompt_cache_key"));
    known.background = is_background_turn(*parsed);
    known.chat_app = is_chat_app_turn(*parsed);
    if (known.background) bump(stats.background);
  }
  const Rules rules = rules_for_route(state->rules(), route);
  if (route.remote_host && route.dialect == Dialect::responses && model)
    known.reasoning_prefix_model = std::string(*model);

  // Kept for a second try in chat completions while the server's API is unknown.
  std::optional<json::Value> untranslated;
  if (parsed && route.chat_fallback && !upstream.gate) untranslated = *parsed;

  Prepared prepared;
  if (!parsed) {
    if (route.dialect != Dialect::responses) {
      co_return shim_error_response(400, "the request could not be read to translate it", "shim_unreadable_request");
    }
    bump(stats.passthrough_unparsed);
    log::line(prefix, fmt::format("body not parseable JSON (encoded={}); forwarding untouched", encoded));
    prepared = Prepared{http::Body(std::move(request.body)), untouched_reply_context()};
  } else {
    state->log().write(number, "request-in.json", request.body);
    prepared = rewrite_for_route(*state, number, *parsed, upstream, rules, known);
  }
  http::Body& body = prepared.body;
  ReplyContext& context = prepared.context;

  ModelSlot slot;
  if (upstream.gate) {
    const TurnClass turn = known.background ? TurnClass::background : TurnClass::interactive;
    auto taken = try_take_model_slot(*upstream.gate, turn);
    if (!taken) {
      QueuedRequest queued{number,
                           route,
                           std::move(body),
                           std::move(request.headers),
                           std::move(context),
                           upstream.gate,
                           known.prompt_cache_key,
                           turn};
      if (queued.context.stream)
        co_return sse_reply(state, std::move(queued), co_await boost::asio::this_coro::executor);
      co_return co_await queued_whole_reply(state, std::move(queued));
    }
    slot = std::move(*taken);
  }
  if (!untranslated) {
    co_return co_await exchange_with_upstream(state, number, route, std::move(body), std::move(request.headers),
                                              std::move(context), std::move(slot));
  }
  http::ServerResponse reply = co_await exchange_with_upstream(state, number, route, std::move(body), request.headers,
                                                               std::move(context), ModelSlot{});
  if (is_success(reply.status)) state->learn_dialect(route, Dialect::responses);
  if (!lacks_endpoint(reply.status)) co_return reply;
  reply = {};  // its upstream exchange ends here
  co_return co_await answer_in_chat(state, number, route, std::move(*untranslated), std::move(known),
                                    std::move(request.headers));
}

}  // namespace zqv::shim
