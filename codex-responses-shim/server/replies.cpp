/*
 * Builds the replies and header sets the request handlers share, and reads upstream bodies to
 * decide what the agent is told. Headers pass one filter in both directions, which drops those of
 * a single hop and those that can't be sent. Error bodies of differing shapes are reduced to one
 * JSON form with a code, a message and a type. For streams, the code finds the closing event of a
 * received one and writes failure events for those that went wrong. Apart from the counter and log
 * line on two refusal paths, the functions keep no state.
 */
#include "codex-responses-shim/server/detail/replies.hpp"

#include <array>
#include <string>
#include <vector>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/dialect/messages.hpp"
#include "codex-responses-shim/dialect/out.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::shim {
namespace {

// Headers that belong to one hop of the connection, never forwarded.
constexpr std::array<std::string_view, 7> hop_headers = {
    "host", "upgrade", "connection", "keep-alive", "content-length", "accept-encoding", "transfer-encoding"};

bool is_hop_header(std::string_view name) {
  for (std::string_view hop : hop_headers) {
    if (http::iequals(name, hop)) return true;
  }
  return false;
}

// Rejects control bytes except tab, so a value holding CR or LF can't break out of its header
// line. Bytes from 0x80 up pass.
bool is_sendable_value(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x7f || (byte < 0x20 && byte != '\t')) return false;
  }
  return true;
}

bool is_sendable(const http::Header& header) { return http::is_well_formed(header) && is_sendable_value(header.value); }

bool is_terminal_event(std::string_view type) {
  return type == "response.completed" || type == "response.failed" || type == "response.incomplete";
}

}  // namespace

std::string error_body(std::string_view message, std::string_view type) {
  return json::to_compact(json::Value{{"error", {{"message", std::string(message)}, {"type", std::string(type)}}}});
}

http::ServerResponse json_response(const json::Value& value) {
  http::ServerResponse response;
  response.headers.set("content-type", "application/json");
  response.body = json::to_compact(value);
  return response;
}

http::ServerResponse shim_error_response(int status, std::string_view message, std::string_view type) {
  http::ServerResponse response;
  response.status = status;
  response.headers.set("content-type", "application/json");
  response.body = error_body(message, type);
  return response;
}

http::ServerResponse upstream_error_response(std::string_view message) {
  log::line("[shim] ", message);
  return shim_error_response(502, message, "shim_upstream_error");
}

// An empty result means the key matched and the handler may go on; otherwise the handler returns
// the 401 as it is.
std::optional<http::ServerResponse> check_shim_key(ShimState& state, const http::Headers& headers) {
  if (shim_key_matches(state.shim_key(), headers)) return std::nullopt;
  bump(state.stats().unauthorized);
  return shim_error_response(401, "missing or wrong shim key", "shim_unauthorized");
}

http::Headers copy_forwardable_headers(const std::optional<std::string>& shim_key, const http::Headers& agent,
                                       const ShimRoute& route) {
  http::Headers out;
  for (const http::Header& header : agent) {
    if (is_hop_header(header.name) || !is_sendable(header)) continue;
    out.add(header.name, header.value, header.sensitive);
  }
  // The agent's authorization header goes before the route's key is set. In the other order the
  // route's own key would be removed.
  if (shim_key) out.remove("authorization");
  if (route.key) {
    http::Header bearer{"authorization", "Bearer " + *route.key, true};
    if (is_sendable(bearer)) {
      out.set(std::move(bearer.name), std::move(bearer.value), true);
    } else {
      // A key with a control byte in it can't be sent. The agent's own authorization is then
      // removed too, so it never reaches the upstream in the key's place.
      out.remove("authorization");
    }
  }
  return out;
}

// The upstream's content-length is dropped with the other hop headers, so the relayed body isn't
// tied to the length it stated.
http::Headers relay_response_headers(const http::Headers& upstream) {
  http::Headers out;
  for (const http::Header& header : upstream) {
    if (is_hop_header(header.name) || !is_sendable(header)) continue;
    out.add(header.name, header.value);
  }
  return out;
}

bool is_event_stream(const http::Headers& headers) {
  auto type = headers.find("content-type");
  if (!type) return false;
  for (char c : *type) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  // A prefix match, so parameters may follow, as in "text/event-stream; charset=utf-8".
  return type->starts_with("text/event-stream");
}

std::string first_chars(std::string_view bytes, std::size_t n) {
  // Repaired before the cut, so that n counts whole characters and the cut can't split a
  // multi-byte one.
  std::string valid = text::to_valid_utf8(bytes);
  return std::string(text::take_chars(valid, n));
}

std::optional<json::Value> final_response_from_sse(std::string_view text) {
  std::string buffer(text);
  std::vector<std::string> events = split_sse_events(buffer);
  // Text still in the buffer after the split is a last event with no blank line behind it. It is
  // counted too, since a stream may end right after its terminal event.
  if (auto rest = sse_event_data(buffer)) events.push_back(std::move(*rest));
  // Searched from the end, so the latest terminal event wins. Events that aren't JSON are passed
  // over, and nullopt means that no terminal event was found.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    auto event = json::parse(*it);
    if (!event || !is_terminal_event(read::text_or_empty(*event, "type"))) continue;
    const json::Value* response = read::member(*event, "response");
    return response != nullptr ? *response : json::Value(nullptr);
  }
  return std::nullopt;
}

WholeReply final_response_reply(const std::optional<json::Value>& response) {
  if (!response) return {502, std::string(no_reply_body)};
  if (read::text_or_empty(*response, "status") == "failed") {
    const json::Value* error = read::member(*response, "error");
    json::Value body{{"error", error != nullptr ? *error : json::Value(nullptr)}};
    // A context overflow is the request's own fault and becomes 400; other failures become 502, as
    // does a stream without a final response.
    const bool overflow = error != nullptr && read::text_or_empty(*error, "code") == "context_length_exceeded";
    return {overflow ? 400 : 502, json::to_compact(body)};
  }
  return {200, json::to_compact(*response)};
}

std::string upstream_error_body(std::string_view body) {
  json::Value parsed = json::parse(body).value_or(json::Value(nullptr));
  const json::Value* error = read::member(parsed, "error");
  // Some upstreams wrap the error in an array, as in [{"error": {...}}]; the first element is read
  // then.
  if (error == nullptr && parsed.is_array() && !parsed.empty()) error = read::member(parsed.front(), "error");

  std::string message;
  if (const std::string* text = error != nullptr ? read::text(*error, "message") : nullptr) {
    message = *text;
  } else {
    // Without a message text in the error, the start of the raw body stands in, so a plain text or
    // HTML error page still tells the agent something.
    message = first_chars(body, 500);
  }
  std::string type = "upstream_error";
  if (error != nullptr) {
    // "status" is consulted only when "type" is absent: {"message": "busy", "status":
    // "UNAVAILABLE"} gives the type "UNAVAILABLE". A "type" that is a number leaves
    // "upstream_error" in place.
    if (const json::Value* given = read::member(*error, "type")) {
      if (given->is_string()) type = given->get<std::string>();
    } else if (const std::string* status = read::text(*error, "status")) {
      type = *status;
    }
  }
  // The code repeats the type unless the message reads as a context overflow. The type itself
  // isn't changed by that.
  std::string code = is_context_overflow_text(message) ? "context_length_exceeded" : type;
  return json::to_compact(json::Value{{"error", {{"code", code}, {"message", message}, {"type", type}}}});
}

// Recognises the refusal by its wording alone: "thinking" or "signature" anywhere in
// error.message, in upper or lower case. A body that isn't JSON or has no such message gives
// false.
bool is_replayed_thinking_refusal(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return false;
  const std::string* message = read::as_text(read::path(*parsed, {"error", "message"}));
  if (message == nullptr) return false;
  const std::string lower = text::to_lower(*message);
  return lower.find("thinking") != std::string::npos || lower.find("signature") != std::string::npos;
}

// An empty string means there is no translation: the body wasn't JSON, or the dialect is
// responses, which has no translator here.
std::string translate_whole_reply(Dialect dialect, const TranslationContext& context, std::string_view body) {
  auto reply = json::parse(body);
  if (!reply) return {};
  switch (dialect) {
    case Dialect::messages: return MessagesTranslator::translate_whole(context.model, context.prompt_hash, *reply);
    case Dialect::chat: return ChatTranslator::translate_whole(context.model, *reply);
    case Dialect::responses: break;
  }
  return {};
}

http::ServerResponse failed_stream_response(std::string_view message) {
  // Both events carry this one id, so the failure refers to the response just created.
  const std::string id = "resp_failed_" + std::to_string(nanoseconds_since_epoch());
  const std::vector<json::Value> events{
      {{"type", "response.created"}, {"response", {{"id", id}, {"object", "response"}, {"status", "in_progress"}}}},
      {{"type", "response.failed"},
       {"response",
        {{"id", id},
         {"object", "response"},
         {"status", "failed"},
         {"error", {{"code", "invalid_prompt"}, {"message", std::string(message)}}}}}}};
  http::ServerResponse reply;
  reply.headers.set("content-type", "text/event-stream");
  reply.headers.set("cache-control", "no-cache");
  reply.body = sse_text_of_events(events);
  return reply;
}

// The message joins status and body: 503 with the body "busy" gives "upstream 503: busy". At most
// 500 characters of the body are kept, and the blank line at the end closes the event.
std::string relay_failure_event(int status, std::string_view body) {
  json::Value event{
      {"response",
       {{"error",
         {{"code", "server_error"}, {"message", "upstream " + std::to_string(status) + ": " + first_chars(body, 500)}}},
        {"status", "failed"}}},
      {"type", "response.failed"}};
  return "data: " + json::to_compact(event) + "\n\n";
}

}  // namespace zqv::shim
