/*
 * Pins down what the shim answers when it condenses, passes on or refuses something: the final
 * response picked from an event stream, the status and body made from it, the error shapes of
 * different upstreams, and the headers that may cross in either direction. Most tests feed literal
 * text to one function and compare the exact output, so even the order of JSON keys counts. The
 * last test covers the key check that lives with the shared state.
 */
#include "codex-responses-shim/server/detail/replies.hpp"

#include <gtest/gtest.h>

#include "codex-responses-shim/request/tests/json_text.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::shim {
namespace {

using testing::js;

TEST(FinalResponse, TheLastTerminalEventDecides) {
  // The broken JSON after the completed event is passed over and doesn't undo the result already
  // found.
  EXPECT_EQ(
      final_response_from_sse("data: {\"type\":\"response.completed\",\"response\":{\"id\":\"a\"}}\n\ndata: {oops\n\n"),
      js(R"({"id": "a"})"));
  // Two terminal events, so the later one, with id b, wins; the first also shows that CRLF line
  // ends are read.
  EXPECT_EQ(final_response_from_sse("data: {\"type\":\"response.completed\",\"response\":{\"id\":\"a\"}}\r\n\r\n"
                                    "data: {\"type\":\"response.failed\",\"response\":{\"id\":\"b\"}}"),
            js(R"({"id": "b"})"));  // the unterminated last event counts too
  // A terminal event without a response gives a JSON null, which is a result. In the next check no
  // terminal event came, and the optional is empty.
  EXPECT_EQ(final_response_from_sse("data: {\"type\":\"response.incomplete\"}\n\n"), json::Value(nullptr));
  EXPECT_FALSE(final_response_from_sse("data: {\"type\":\"response.created\"}\n\n"));
}

TEST(FinalResponseReply, StatusFollowsTheResponse) {
  struct Case {
    std::optional<json::Value> response;
    int status;
    std::string body;
  };
  // Only context_length_exceeded turns a failed response into a 400; other failures, and no
  // response at all, give 502. A failed response is cut down to its error, null if it has none,
  // while a completed one is sent whole.
  const Case cases[] = {
      {std::nullopt, 502, std::string(no_reply_body)},
      {js(R"({"status": "failed", "error": {"code": "context_length_exceeded", "message": "m"}})"), 400,
       R"({"error":{"code":"context_length_exceeded","message":"m"}})"},
      {js(R"({"status": "failed", "error": {"code": "server_error"}})"), 502, R"({"error":{"code":"server_error"}})"},
      {js(R"({"status": "failed"})"), 502, R"({"error":null})"},
      {js(R"({"status": "completed", "id": "r"})"), 200, R"({"id":"r","status":"completed"})"},
  };
  for (const Case& c : cases) {
    WholeReply reply = final_response_reply(c.response);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.body);
  }
  // Pins the length of the fixed body, so a change to its text shows up here.
  EXPECT_EQ(no_reply_body.size(), 78u);
}

TEST(UpstreamErrorBody, ReadsEveryUpstreamShape) {
  const std::string long_text(2000, 'x');
  struct Case {
    std::string body;
    std::string expected;
  };
  // A message about the context or input size sets the code to context_length_exceeded and leaves
  // the type alone; tokens in the output don't count as that. Text that isn't JSON becomes the
  // message, cut from 2000 to 500 characters. An error inside an array is unwrapped, and its
  // status fills in for a missing type. A type that is present but not a string gives
  // upstream_error, even with a status beside it.
  const Case cases[] = {
      {R"({"error": {"message": "This model's maximum context length is 8192 tokens", "type": "invalid_request_error"}})",
       R"({"error":{"code":"context_length_exceeded","message":"This model's maximum context length is 8192 tokens","type":"invalid_request_error"}})"},
      {long_text,
       R"({"error":{"code":"upstream_error","message":")" + std::string(500, 'x') + R"(","type":"upstream_error"}})"},
      {R"([{"error": {"message": "quota", "status": "RESOURCE_EXHAUSTED"}}])",
       R"({"error":{"code":"RESOURCE_EXHAUSTED","message":"quota","type":"RESOURCE_EXHAUSTED"}})"},
      {R"({"error": {"message": "bad", "type": 7, "status": "X"}})",
       R"({"error":{"code":"upstream_error","message":"bad","type":"upstream_error"}})"},
      {R"({"error": {"message": "the input token count exceeds the limit", "type": "t"}})",
       R"({"error":{"code":"context_length_exceeded","message":"the input token count exceeds the limit","type":"t"}})"},
      {R"({"error": {"message": "too many tokens in the output", "type": "t"}})",
       R"({"error":{"code":"t","message":"too many tokens in the output","type":"t"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(upstream_error_body(c.body), c.expected) << c.body.substr(0, 80);
}

TEST(ThinkingRefusal, NamesThinkingOrSignature) {
  // The word is looked for in error.message whatever its case. An error that is a plain string, or
  // a body that isn't JSON, doesn't match even if it says "thinking".
  EXPECT_TRUE(is_replayed_thinking_refusal(R"({"error": {"message": "Invalid `signature` in `thinking` block"}})"));
  EXPECT_TRUE(is_replayed_thinking_refusal(R"({"error": {"message": "bad SIGNATURE"}})"));
  EXPECT_FALSE(is_replayed_thinking_refusal(R"({"error": {"message": "max_tokens too large"}})"));
  EXPECT_FALSE(is_replayed_thinking_refusal(R"({"error": "thinking"})"));
  EXPECT_FALSE(is_replayed_thinking_refusal("thinking"));
}

TEST(RelayFailureEvent, CarriesStatusAndTheFirst500Characters) {
  EXPECT_EQ(relay_failure_event(429, R"({"error":"slow down"})"),
            "data: {\"response\":{\"error\":{\"code\":\"server_error\",\"message\":\"upstream 429: "
            "{\\\"error\\\":\\\"slow down\\\"}\"},\"status\":\"failed\"},\"type\":\"response.failed\"}\n\n");
  // Characters, not bytes; a bad byte counts as one U+FFFD.
  const std::string body = "\xff" + std::string(300, 'a') + std::string(300, 'b');
  // Skips the six characters of "data: " to leave the JSON.
  json::Value event = js(relay_failure_event(502, body).substr(6));
  const std::string message = event["response"]["error"]["message"];
  const std::string tail = message.substr(std::string("upstream 502: ").size());
  EXPECT_EQ(text::char_count(tail), 500u);
  EXPECT_TRUE(tail.starts_with("\xef\xbf\xbd"));
}

TEST(Headers, HopByHopAndTheAgentsKeyNeverCross) {
  http::Headers agent;
  agent.add("Host", "127.0.0.1:1");
  agent.add("authorization", "Bearer shim-key");
  agent.add("accept-encoding", "zstd");
  agent.add("Connection", "keep-alive");
  agent.add("x-codex-turn-metadata", "{}");
  agent.add("x-multi", "1");
  agent.add("x-multi", "2");
  ShimRoute route;
  // The route has no key, so nothing takes the place of the agent's authorization. Of seven
  // headers host, authorization, accept-encoding and connection are dropped, and the repeated
  // x-multi keeps both values.
  http::Headers sent = copy_forwardable_headers(std::string("shim-key"), agent, route);
  EXPECT_FALSE(sent.contains("authorization"));
  EXPECT_FALSE(sent.contains("host"));
  EXPECT_FALSE(sent.contains("accept-encoding"));
  EXPECT_EQ(sent.size(), 3u);  // metadata and both x-multi

  route.key = "route-key";
  http::Headers keyed = copy_forwardable_headers(std::string("shim-key"), agent, route);
  EXPECT_EQ(keyed.find("authorization"), "Bearer route-key");
  // A key with a line break can't be a header value. No authorization is sent then, and the
  // agent's own isn't used instead.
  route.key = "bad\nkey";
  EXPECT_FALSE(copy_forwardable_headers(std::nullopt, agent, route).contains("authorization"));

  http::Headers upstream;
  upstream.add("Transfer-Encoding", "chunked");
  upstream.add("connection", "close");
  upstream.add("content-type", "text/event-stream");
  // Names are matched whatever their case, so "Transfer-Encoding" and "connection" both go and
  // only the content type is left.
  http::Headers relayed = relay_response_headers(upstream);
  EXPECT_EQ(relayed.size(), 1u);
  EXPECT_TRUE(relayed.contains("content-type"));
}

TEST(Headers, EventStreamIsTheExactLowerCaseType) {
  auto with = [](std::string type) {
    http::Headers headers;
    headers.add("content-type", std::move(type));
    return is_event_stream(headers);
  };
  // Parameters after the type are accepted, but the type itself must be in lower case; a reply
  // without the header is no event stream.
  EXPECT_TRUE(with("text/event-stream"));
  EXPECT_TRUE(with("text/event-stream; charset=utf-8"));
  EXPECT_FALSE(with("Text/Event-Stream"));
  EXPECT_FALSE(with("application/json"));
  EXPECT_FALSE(is_event_stream(http::Headers()));
}

TEST(ShimKey, OnlyTheExactBearerFormPasses) {
  auto passes = [](std::optional<std::string> key, std::optional<std::string> header) {
    http::Headers headers;
    if (header) headers.add("authorization", *header);
    return shim_key_matches(key, headers);
  };
  EXPECT_TRUE(passes("k3y", "Bearer k3y"));
  EXPECT_TRUE(passes(std::nullopt, std::nullopt));
  EXPECT_TRUE(passes("", "Bearer "));
  EXPECT_FALSE(passes("k3y", std::nullopt));
  EXPECT_FALSE(passes("k3y", "bearer k3y"));
  // With two spaces the compared key is " k3y", one character too long; the trailing space in the
  // next case fails likewise.
  EXPECT_FALSE(passes("k3y", "Bearer  k3y"));
  EXPECT_FALSE(passes("k3y", "Bearer k3y "));
  EXPECT_FALSE(passes("k3y", "Bearer k3z"));
  // Both sides hold the same bytes, but 0xe9 is outside visible ASCII, so the header is refused
  // before the keys are compared.
  EXPECT_FALSE(passes("k3\xe9", "Bearer k3\xe9"));
  // Without its space the word is shorter than the scheme, so the prefix test fails.
  EXPECT_FALSE(passes("k3y", "Bearer"));
}

}  // namespace
}  // namespace zqv::shim
