#pragma once
// The shim's own replies and the pure pieces of shaping an upstream's reply:
// error bodies, which headers cross the shim, the final response of a
// finished event stream, upstream error bodies, the relay's failure event.

#include <optional>
#include <string>
#include <string_view>

#include "codex-responses-shim/dialect/dialect.hpp"
#include "codex-responses-shim/server/route.hpp"
#include "zqv-core/http/headers.hpp"
#include "zqv-core/http/router.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

class ShimState;

inline constexpr std::string_view no_reply_body =
    R"({"error":{"message":"the service sent no reply","type":"shim_upstream_error"}})";

// How the message of the shim's 502 begins when the upstream couldn't be
// reached at all (no connection, no answer in time).
inline constexpr std::string_view upstream_failed_prefix = "upstream request failed: ";

// {"error":{"message":...,"type":...}}
std::string error_body(std::string_view message, std::string_view type);

// 200 "application/json" with the value's compact text.
http::ServerResponse json_response(const json::Value& value);
http::ServerResponse shim_error_response(int status, std::string_view message, std::string_view type);
// 502 "shim_upstream_error"; the message also goes to standard error.
http::ServerResponse upstream_error_response(std::string_view message);

// None when the request may go on; else the counted 401 reply.
std::optional<http::ServerResponse> check_shim_key(ShimState& state, const http::Headers& headers);

// The agent's headers as sent upstream: hop-by-hop ones and malformed ones
// left out, the agent's key never forwarded when the shim has one, and the
// route's key as the bearer token.
http::Headers copy_forwardable_headers(const std::optional<std::string>& shim_key, const http::Headers& agent,
                                       const ShimRoute& route);
// The upstream's headers as given to the agent: the same seven left out.
http::Headers relay_response_headers(const http::Headers& upstream);

// "content-type" is visible ASCII and begins "text/event-stream".
bool is_event_stream(const http::Headers& headers);

// The first n characters of the bytes read as UTF-8 (bad bytes become U+FFFD).
std::string first_chars(std::string_view bytes, std::size_t n);

// The "response" of the last terminal event of a whole event stream.
std::optional<json::Value> final_response_from_sse(std::string_view text);

// A status and body for a final response: 502 with the no-reply body when
// there is none; a failed response's error (400 for a context overflow, else
// 502); otherwise 200 and the response itself.
struct WholeReply {
  int status = 0;
  std::string body;
};
WholeReply final_response_reply(const std::optional<json::Value>& response);

// {"error":{"code","message","type"}} made of an upstream's error reply,
// code "context_length_exceeded" for a conversation that no longer fits.
std::string upstream_error_body(std::string_view body);

// The upstream refused the thinking blocks the shim replayed.
bool is_replayed_thinking_refusal(std::string_view body);

// A whole chat-completions or Messages reply as Responses event text;
// empty for Responses or a body that isn't JSON.
std::string translate_whole_reply(Dialect dialect, const TranslationContext& context, std::string_view body);

// A streamed request's end that the agent shows as `message`, ending the
// turn without sending the request again: a "response.created" and a
// "response.failed" event whose error code is "invalid_prompt" (the code the
// agent reads as a request that can't succeed; any other it retries).
http::ServerResponse failed_stream_response(std::string_view message);

// The "response.failed" data line the relay sends when a queued request's
// reply can't be passed through: "upstream <status>: <first 500 chars>".
std::string relay_failure_event(int status, std::string_view body);

}  // namespace zqv::shim
