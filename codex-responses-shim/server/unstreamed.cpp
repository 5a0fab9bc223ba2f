/*
 * Finishes an upstream reply that came as one body, not as a stream. finish_unstreamed_reply logs
 * the body, parses it and, on success, reports token usage; a 400 that turns out to be a context
 * overflow can leave early as an event stream. Otherwise JSON of whatever status goes through
 * rewrite_whole_reply, whose counts are added to the shared stats, and a body that isn't JSON
 * passes on byte for byte. A failed status leaves a log line built by error_body_outline, which
 * keeps the error's text out of it.
 */
#include <fmt/format.h>

#include <algorithm>

#include "codex-responses-shim/dialect/escalation.hpp"
#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/dialect/repair.hpp"
#include "codex-responses-shim/dialect/routing.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "codex-responses-shim/server/detail/exchange.hpp"
#include "codex-responses-shim/server/detail/replies.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/base/log.hpp"

namespace zqv::shim {
namespace {

// One to 64 bytes of ASCII letters, digits, _, - and . pass. Blanks, quotes and line breaks don't,
// so server_error may be logged and "bad key abc" may not.
bool is_plain_name(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// What the log may say of an upstream error body: its length and the
// error's type. Never its text: services echo parts of the request, the key
// among them, in their error messages. A type that isn't a plain name is
// not repeated either.
std::string error_body_outline(std::string_view body, const json::Value* parsed) {
  std::string type = "none";
  if (!parsed) {
    type = "none (not JSON)";
  } else {
    const json::Value* error = read::member(*parsed, "error");
    // The body may also be an array; then only its first element is looked at.
    if (error == nullptr && parsed->is_array() && !parsed->empty()) error = read::member(parsed->front(), "error");
    const json::Value* named = nullptr;
    if (error != nullptr) {
      // The first of the three that is a string wins. With no type, a code of 429 and a status of
      // "BUSY", the number is skipped and BUSY is named.
      for (const char* member : {"type", "code", "status"}) {
        if ((named = read::member(*error, member)) != nullptr && named->is_string()) break;
        named = nullptr;
      }
    }
    if (named != nullptr)
      type = is_plain_name(named->get_ref<const std::string&>()) ? named->get<std::string>() : "unnamed";
  }
  return fmt::format("{}-byte body, error type {}", body.size(), type);
}

}  // namespace

// Repairs the reply in place and adds to counts. False means that nothing here applies and the
// caller can keep the original bytes. True means that the passes ran, even if they changed
// nothing, and the caller writes the JSON out anew.
bool rewrite_whole_reply(json::Value& reply, const ReplyContext& context, RepairCounts& counts) {
  const bool tables = !context.rewrites.empty();
  if (!context.reasoning_prefix_model && !tables && !context.rules.on(Rule::drop_needless_escalations) &&
      !context.rules.on(Rule::drop_justifications))
    return false;
  if (context.reasoning_prefix_model) count_own_reasoning_blobs(reply, *context.reasoning_prefix_model);
  if (tables) {
    CallRepairCounts calls;
    function_call_to_custom_call(reply, context.rewrites, context.rules.repair_switches(), calls);
    counts.calls_unflattened += calls.calls_unflattened;
    counts.custom_calls_converted += calls.custom_calls_converted;
    counts.params_restored += calls.params_restored;
  }
  if (context.rules.on(Rule::drop_needless_escalations))
    counts.escalations_dropped += rewrite_function_call_item(reply, context.network);
  if (context.rules.on(Rule::drop_justifications))
    counts.justifications_dropped += rewrite_custom_tool_call_item(reply);
  return true;
}

http::ServerResponse finish_unstreamed_reply(ShimState& state, std::uint64_t request, int status, http::Headers headers,
                                             std::string body, const ReplyContext& context) {
  const std::string prefix = fmt::format("[shim #{}] ", request);
  // Logged before any rewriting, so the file holds what the upstream sent.
  state.log().write(request, "response-upstream.json", body);
  auto parsed = json::parse(body);

  if (is_success(status) && parsed) {
    const json::Value* timings = read::member(*parsed, "timings");
    if (auto usage = usage_from_timings(*parsed, timings)) state.report_usage(request, context.usage, *usage);
  } else if (status == 400 && context.rules.on(Rule::context_overflow) && context.stream) {
    // The agent reads a context overflow only as a failed stream; as a plain
    // 400 it would retry the same oversized request.
    if (auto events = unstreamed_error_reply(body); events && events->size() == 2) {
      bump(state.stats().context_overflows);
      const std::string* message = read::as_text(read::path((*events)[1], {"response", "error", "message"}));
      log::line(prefix, "rule18 context overflow: " + (message != nullptr ? *message : std::string()));
      // A fresh response, so the 400 and the upstream's headers are left behind.
      http::ServerResponse overflow;
      overflow.headers.set("content-type", "text/event-stream");
      overflow.headers.set("cache-control", "no-cache");
      overflow.body = sse_text_of_events(*events);
      return overflow;
    }
  }

  if (parsed) {
    RepairCounts counts;
    if (rewrite_whole_reply(*parsed, context, counts)) {
      body = json::to_compact(*parsed);
      ShimStats& stats = state.stats();
      bump(stats.calls_unflattened, counts.calls_unflattened);
      bump(stats.custom_calls_converted, counts.custom_calls_converted);
      bump(stats.params_restored, counts.params_restored);
      bump(stats.escalations_dropped, counts.escalations_dropped);
      bump(stats.justifications_dropped, counts.justifications_dropped);
    }
  }
  // By now body may be the rewritten text, so the size given is that of what goes out.
  if (!is_success(status))
    log::line(prefix, fmt::format("upstream {}: {}", status, error_body_outline(body, parsed ? &*parsed : nullptr)));

  http::ServerResponse reply;
  reply.status = status;
  // The rewritten body can differ in length, so the upstream's count must not go out with it.
  headers.remove("content-length");
  reply.headers = std::move(headers);
  reply.body = std::move(body);
  return reply;
}

}  // namespace zqv::shim
