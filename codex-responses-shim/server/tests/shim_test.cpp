/*
 * Sends whole requests through a running shim on loopback and checks what comes out on every side:
 * the agent's reply, the requests the scripted upstream recorded, the shim's counters, its log
 * files and its lines on stderr. A script has to be set before the request it answers. With
 * open_stream() and feed() a test hands out the upstream's stream piece by piece, which shows what
 * the shim does between pieces. Work that settles in the background, such as the in-flight count,
 * is polled with eventually(). Further fixtures cover stopping, a single occupied slot and a
 * direct call of the exchange.
 */
#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/tests/stream_util.hpp"
#include "codex-responses-shim/request/tests/json_text.hpp"
#include "codex-responses-shim/server/detail/exchange.hpp"
#include "codex-responses-shim/server/detail/handlers.hpp"
#include "codex-responses-shim/server/smoke.hpp"
#include "codex-responses-shim/server/tests/shim_fixture.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::shim {
namespace {

using testing::chat_chunks;
using testing::js;
using testing::json_reply;
using testing::sse_reply_of;
using testing::user_request;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// The smallest final event of a Responses stream. The blank line at its end matters: without it a
// reader of server-sent events would still be waiting for the rest.
const std::string completed_event =
    "event: response.completed\ndata: "
    "{\"type\":\"response.completed\",\"response\":{\"id\":\"r\",\"status\":\"completed\","
    "\"output\":[]}}\n\n";

class Shim : public testing::ShimLoopback {};

TEST_F(Shim, AWrongKeyIsRefusedWithoutTakingANumber) {
  test::TempDir logs;
  std::string upstream = start_upstream();
  upstream_->script = [](const http::ServerRequest&) { return json_reply(200, R"({"id":"r","output":[]})"); };
  ShimConfig config;
  config.local_upstream = local_route(upstream, 1);
  config.log_dir = logs.path();
  start_shim(std::move(config));

  http::Request wrong = post(user_request("zqv-precise", false));
  // Replaces the right key that post() has already set; the rest of the request stays valid, so
  // the key alone causes the refusal.
  wrong.headers.set("authorization", "Bearer nope", true);
  http::Response refused = fetch(std::move(wrong));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":{"message":"missing or wrong shim key","type":"shim_unauthorized"}})");
  EXPECT_EQ(fetch(post(user_request("zqv-precise", false))).status, 200);

  json::Value stats = state().stats_json();
  // Two requests were sent and one is counted. The refusal adds to rejected.unauthorized alone, so
  // the accepted request is number 1 and its log files begin with 0001.
  EXPECT_EQ(stats["requests"], 1);
  EXPECT_EQ(stats["rejected"]["unauthorized"], 1);
  EXPECT_TRUE(std::filesystem::exists(logs.path() / "0001-request-in.json"));
  EXPECT_TRUE(std::filesystem::exists(logs.path() / "0001-response-upstream.json"));
}

TEST_F(Shim, HealthAndStatsNeedNoKeyAndWorkWithoutAModel) {
  start_shim();
  http::Request health;
  health.url = shim_->base_url() + "/shim/health";
  http::Response ok = fetch(health);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
  http::Request stats;
  stats.url = shim_->base_url() + "/shim/stats";
  // Neither the health check before nor this stats request itself adds to the count, which stands
  // for model requests.
  EXPECT_EQ(js(fetch(stats).body)["requests"], 0);
}

TEST_F(Shim, RefusalsOfRequestsNobodyCanServe) {
  std::string upstream = start_upstream();
  start_shim();
  http::Response no_model = fetch(post(user_request("anything", true)));
  EXPECT_EQ(no_model.status, 503);
  EXPECT_EQ(js(no_model.body)["error"]["type"], "zqv_no_model");

  ShimRoute keyed = route_to(upstream, "zqv-m-claude", Dialect::messages);
  keyed.requires_key = true;
  // A key made of blanks counts as no key. The shim answers 401 by itself, and the upstream's
  // count at the end of the test stays 0.
  keyed.key = "   ";
  state().set_routes({keyed, route_to(upstream, "zqv-m-chat", Dialect::chat)});
  http::Response no_key = fetch(post(user_request("zqv-m-claude", true)));
  EXPECT_EQ(no_key.status, 401);
  EXPECT_EQ(js(no_key.body)["error"]["type"], "zqv_no_key");

  // An encoded body names no model, so it goes to the local upstream; one that
  // needs translation can't take it.
  state().set_local_upstream(route_to(upstream, "zqv-precise", Dialect::chat));
  // The body is plain JSON and just the header says gzip. The shim goes by the header and doesn't
  // look for a model inside; otherwise the zqv-m-chat route would have translated the request and
  // asked the upstream.
  http::Request gzipped = post(user_request("zqv-m-chat", true));
  gzipped.headers.set("content-encoding", "gzip");
  http::Response unreadable = fetch(std::move(gzipped));
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_EQ(js(unreadable.body)["error"]["message"], "the request could not be read to translate it");

  json::Value stats = state().stats_json();
  // All three refusals count as requests here, unlike one with a wrong shim key: they passed the
  // key check and failed later, for want of an upstream, a key and a readable body.
  EXPECT_EQ(stats["requests"], 3);
  EXPECT_EQ(stats["rejected"]["no_upstream"], 1);
  EXPECT_EQ(stats["rejected"]["no_key"], 1);
  EXPECT_EQ(upstream_->count(), 0u);
}

TEST_F(Shim, AnAddedModelThatNoRouteServesIsRefused) {
  std::string upstream = start_upstream();
  upstream_->script = [](const http::ServerRequest&) { return json_reply(200, "{}"); };
  ShimConfig config;
  config.local_upstream = local_route(upstream, 1);
  start_shim(std::move(config));
  // A name with the zqv-m- prefix must match a route. It isn't handed to the local server,
  // although that one is up and has a free slot; the final count of 1 comes from the plain name
  // below.
  http::Response reply = fetch(post(user_request("zqv-m-removed", true)));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(js(reply.body)["error"]["type"], "zqv_unknown_model");
  EXPECT_EQ(fetch(post(user_request("some-other-name", false))).status, 200);  // unknown plain names: local
  EXPECT_EQ(upstream_->count(), 1u);
}

TEST_F(Shim, ARedirectIsNeverFollowedWithTheRoutesKey) {
  // The scripted upstream plays the target of the redirect, so its request count tells whether
  // anybody followed. A second server, built below, sends the 307.
  std::string elsewhere = start_upstream();
  upstream_->script = [](const http::ServerRequest&) { return json_reply(200, "{}"); };
  http::Router redirecting;
  redirecting.set_fallback([elsewhere](http::ServerRequest) -> async::Task<http::ServerResponse> {
    http::ServerResponse moved = http::ServerResponse::text(307, "");
    moved.headers.set("location", elsewhere + "/v1/responses");
    co_return moved;
  });
  auto redirector = http::Server::start(runtime_.executor(), std::move(redirecting));
  ASSERT_TRUE(redirector);
  start_shim();
  ShimRoute route =
      route_to("http://127.0.0.1:" + std::to_string((*redirector)->port()), "zqv-m-gpt", Dialect::responses);
  route.key = "sk-secret";
  state().set_routes({route});
  // The 307 goes back to the agent as it came. The test's own client doesn't follow it either, or
  // the status here would be the target's 200.
  EXPECT_EQ(fetch(post(user_request("zqv-m-gpt", false))).status, 307);
  EXPECT_EQ(upstream_->count(), 0u);
}

TEST_F(Shim, AStreamThatBreaksOffBreaksTheReply) {
  start_streaming_shim();
  http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
  ASSERT_TRUE(feed("event: response.created\ndata: {\"type\":\"response.created\",\"response\":{}}\n\n"));
  std::string got = read_until(reply, "response.created");
  // Ends the upstream's stream with an error, where end_stream() would end it normally. The first
  // event has been read by now, so the reply's status and head are already out and the failure can
  // show only in the body.
  upstream_->writer->fail(Error("connection reset"));
  // A Result has three outcomes here: a piece, an empty optional for a normal end, or an error.
  // The loop stops at either of the last two, and the check after it accepts only the error.
  Result<std::optional<std::string>> piece = std::optional<std::string>();
  do {
    piece = run(reply.next());
  } while (piece && *piece);
  EXPECT_FALSE(piece);  // the body broke off instead of ending
  EXPECT_TRUE(eventually([&] { return state().in_flight() == 0; }));
}

// The local server is asked how far it has read a prompt (minutes on a
// processor): its figures go to the reading feed, by conversation, until
// the prompt is read, and not to the agent.
TEST_F(Shim, TheLocalServersReadingIsPublishedUntilThePromptIsRead) {
  // The local route is needed for this: the shim asks its local upstream for progress, and the
  // figures come back inside ordinary stream events.
  start_streaming_shim();
  auto reading = state().subscribe_reading();
  http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
  const auto progress = [](int processed) {
    return "event: response.in_progress\ndata: {\"type\":\"response.in_progress\",\"response\":{\"id\":\"r1\"},"
           "\"prompt_progress\":{\"total\":50000,\"cache\":3000,\"processed\":" +
           std::to_string(processed) + ",\"time_ms\":10}}\n\n";
  };
  ASSERT_TRUE(feed(progress(5048)));
  // Cached tokens are taken off both figures: 5048 - 3000 = 2048 read, of 50000 - 3000 = 47000 to
  // read. The name "conv-1" is the prompt_cache_key that user_request() puts in the body.
  EXPECT_TRUE(eventually([&] { return reading.current() == ShimReading{{"conv-1", 2048, 47000}}; }));
  // The test's request has no such field; the shim adds it on the way to the local server.
  EXPECT_EQ(js(upstream_->request(0).body)["return_progress"], true);
  // Processed now equals the total, so the entry leaves the feed while the stream is still open
  // and before any text has come.
  ASSERT_TRUE(feed(progress(50000)));
  EXPECT_TRUE(eventually([&] { return reading.current().empty(); }));
  ASSERT_TRUE(feed(completed_event));
  end_stream();
  const std::string got = read_until(reply, "response.completed");
  // The progress events themselves still reach the agent; what is taken out of them is the
  // prompt_progress field.
  EXPECT_NE(got.find("response.in_progress"), std::string::npos);
  EXPECT_EQ(got.find("prompt_progress"), std::string::npos);
}

// A reply that ends while the prompt is still being read leaves no reading behind.
TEST_F(Shim, AReplyThatEndsWhileReadingTakesItsReadingAlong) {
  start_streaming_shim();
  auto reading = state().subscribe_reading();
  {
    // Leaving this block destroys the reply stream, which is how the tests let an agent hang up.
    // The upstream's stream stays open, so the reading must go because of the agent alone.
    http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
    ASSERT_TRUE(
        feed("data: {\"type\":\"response.in_progress\",\"prompt_progress\":{\"total\":9,\"processed\":1}}\n\n"));
    // Neither an event line nor a cache figure is in the event fed above, and it still gives a
    // reading. Waiting for it here matters: otherwise the empty feed checked below could be one
    // that was never filled.
    EXPECT_TRUE(eventually([&] { return reading.current().size() == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return reading.current().empty(); }));
}

// llama-server answers 200, then reports a failure mid-generation as an
// event with an error object and no type.
TEST_F(Shim, AnErrorInsideASuccessfulStreamEndsItAsFailed) {
  start_streaming_shim();
  ::testing::internal::CaptureStderr();
  http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
  ASSERT_TRUE(feed("event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"r9\"}}\n\n"));
  // Reading the first event before feeding the error puts the two in separate chunks. The case
  // where both arrive in one chunk has its own test further down.
  std::string got = read_until(reply, "response.created");
  // The upstream keeps its connection open: the reply must end all the same.
  ASSERT_TRUE(
      feed("data: {\"error\":{\"code\":500,\"message\":\"Failed to parse the tool call\","
           "\"type\":\"server_error\"},\"secret_body\":\"not logged\"}\n\n"));
  // No end_stream() comes before this loop, so it finishes only if the shim ends the reply by
  // itself. The end must also be a normal one: an error from next() fails the test.
  for (;;) {
    auto piece = run(reply.next());
    ASSERT_TRUE(piece) << piece.error().full_text();
    if (!*piece) break;
    got += **piece;
  }
  EXPECT_TRUE(eventually([&] { return state().in_flight() == 0; }));
  // Stderr is collected after the in-flight count has dropped to zero, when the shim is done with
  // the request, so that its log line isn't missed.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(got.ends_with("\n\n")) << got;
  const std::string_view failed_event = "event: response.failed\ndata: ";
  const std::size_t failed = got.find(failed_event);
  ASSERT_NE(failed, std::string::npos) << got;
  // The failed event is the last of the reply, so everything after its "data: " mark is one JSON
  // value and the closing blank line, and can be parsed as it stands.
  json::Value event = js(got.substr(failed + failed_event.size()));
  // The upstream's type becomes the code, and its numeric code 500 is dropped. The id comes from
  // the response.created event the shim passed on earlier.
  EXPECT_EQ(event["response"]["error"], js(R"({"code":"server_error","message":"Failed to parse the tool call"})"));
  EXPECT_EQ(event["response"]["id"], "r9");
  EXPECT_NE(log.find("upstream 200 ended its stream with an error (server_error): Failed to parse the tool call\n"),
            std::string::npos)
      << log;
  // The log line is built from the error's type and message; other fields of the same event stay
  // out of it.
  EXPECT_EQ(log.find("not logged"), std::string::npos);
}

// An upstream that never ends its event: past the limit the reply fails,
// although the upstream keeps its connection open, in every dialect.
TEST_F(Shim, AnEventTooLongToHoldEndsTheReplyAsFailed) {
  struct Case {
    Dialect dialect;
    // A whole event in the dialect's own form. It gets the reply going, so the later failure has
    // to be told inside a stream that has already begun.
    std::string first_event;
  };
  const std::vector<Case> cases = {
      {Dialect::responses, "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{}}\n\n"},
      {Dialect::chat, "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"},
      {Dialect::messages, "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"},
  };
  std::string upstream = start_upstream();
  start_shim();
  const std::string piece(1024 * 1024, 'x');
  for (const Case& c : cases) {
    const auto dialect = static_cast<int>(c.dialect);
    // Called anew for each case, because it sets the script that makes a fresh pipe for the next
    // upstream request.
    open_stream();
    state().set_routes({route_to(upstream + "/v1", "zqv-m-any", c.dialect)});
    http::ResponseStream reply = open(post(user_request("zqv-m-any", true)));
    // The trailing "data: " opens a second event, and no blank line ever closes it, so the shim
    // has to keep gathering bytes for it.
    ASSERT_TRUE(feed(c.first_event + "data: ")) << dialect;
    // The comparison is <= so that the total ends above the limit: if the limit were 64 pieces, 65
    // would be sent. Each feed() must succeed, so the shim has to keep reading up to the last one.
    for (std::size_t sent = 0; sent <= max_event_bytes; sent += piece.size()) ASSERT_TRUE(feed(piece)) << dialect;
    std::string got;
    for (;;) {
      auto next = run(reply.next());
      ASSERT_TRUE(next) << dialect << ": " << next.error().full_text();
      if (!*next) break;
      got += **next;
    }
    EXPECT_NE(got.find("\"message\":\"The service sent an event too large to read (over 64 MB).\""), std::string::npos)
        << dialect << ": " << got.substr(0, 2000);
    EXPECT_TRUE(got.ends_with("\"type\":\"response.failed\"}\n\n")) << dialect << ": " << got.substr(0, 2000);
    EXPECT_TRUE(eventually([&] { return state().in_flight() == 0; })) << dialect;
    // Clears the writer before the next case. feed() waits just until some writer is there, so one
    // left over would receive the next case's bytes.
    end_stream();
  }
}

// Here the error shares a chunk with the event before it. The shim sends the first event alone and
// holds the rest, so the held error must still come out and end the reply although no further
// chunk arrives to push it.
TEST_F(Shim, AnErrorArrivingWithTheFirstEventEndsTheReplyToo) {
  start_streaming_shim();
  http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
  // One chunk: its first event goes out alone, the error is held back.
  ASSERT_TRUE(
      feed("event: response.created\ndata: {\"type\":\"response.created\",\"response\":{}}\n\n"
           "data: {\"error\":{\"message\":\"boom\"}}\n\n"));
  std::string got;
  // The upstream stays open throughout, so a shim that kept the error back would leave this loop
  // waiting.
  for (;;) {
    auto piece = run(reply.next());
    ASSERT_TRUE(piece) << piece.error().full_text();
    if (!*piece) break;
    got += **piece;
  }
  EXPECT_NE(got.find("\"message\":\"boom\""), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\"type\":\"response.failed\"}\n\n")) << got;
}

// The first event of a chunk goes out ahead of the rest; what stays behind,
// an event cut at the chunk's end included, must follow intact and in order.
TEST_F(Shim, AReplysFirstChunkArrivesWhole) {
  start_streaming_shim();
  http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
  auto delta = [](std::string_view text) {
    return "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"output_index\":0,"
           "\"content_index\":0,\"delta\":\"" +
           std::string(text) + "\"}\n\n";
  };
  const std::string first_chunk = "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{}}\n\n" +
                                  delta("one") + delta("two") + delta("three");
  // The last 12 bytes are ":"three"} with its opening quote and the two line ends, so the cut
  // falls inside the last delta's event, just before the closing quote of its "delta" key. Neither
  // part can be parsed alone.
  const std::size_t cut = first_chunk.size() - 12;
  ASSERT_TRUE(feed(first_chunk.substr(0, cut)));
  // Kept and joined with the rest below: read_until() returns whole pieces, which may hold more
  // than the text it looked for.
  const std::string sofar = read_until(reply, "response.created");
  ASSERT_TRUE(feed(first_chunk.substr(cut) +
                   "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{}}\n\n"));
  end_stream();
  auto rest = run(reply.read_all());
  ASSERT_TRUE(rest);
  const auto events = testing::read_events(sofar + *rest);
  // Three is the least that can come: created, one delta with all the text joined, and completed.
  // With no joining at all there would be five.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["type"], "response.created");
  EXPECT_EQ(events.back()["type"], "response.completed");
  // The deltas between may go joined (DeltaMerge): their text is the same.
  std::string text;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["type"], "response.output_text.delta");
    text += events[i].value("delta", std::string());
  }
  EXPECT_EQ(text, "onetwothree");
  // The events fed above carry no sequence_number, so these come from the shim. They must rise
  // strictly even where several deltas were joined into one.
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_GT(events[i]["sequence_number"], events[i - 1]["sequence_number"]);
}

// A message's text delta, as a Responses upstream sends it.
std::string text_delta(std::string_view text) {
  return "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"m\","
         "\"output_index\":0,\"content_index\":0,\"delta\":\"" +
         std::string(text) + "\"}\n\n";
}

// Deltas that come faster than the hold reach the agent joined: held ones
// go by themselves once it has passed, though the upstream sends nothing
// more, and ahead of the upstream's failure when it breaks off.
TEST_F(Shim, HeldDeltasGoJoinedOnTheirOwnAndBeforeAFailure) {
  start_streaming_shim();
  http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
  ASSERT_TRUE(feed("event: response.created\ndata: {\"type\":\"response.created\",\"response\":{}}\n\n"));
  read_until(reply, "response.created");
  // Comes after a pause and so goes out at once. Reading it back before the next feed fixes the
  // order of events: the hold is now running when "two " and "three " arrive.
  ASSERT_TRUE(feed(text_delta("one ")));
  read_until(reply, "one ");
  // Two deltas of one chunk, and the upstream stays open.
  ASSERT_TRUE(feed(text_delta("two ") + text_delta("three ")));
  using Piece = Result<std::optional<std::string>>;
  // The lambda is a named variable because its coroutine reaches reply through the lambda's
  // capture; a temporary would be gone when the coroutine resumes. The outer optional gives
  // co_spawn a result type that it can default-construct, which it needs when a coroutine throws.
  auto next_piece = [&reply]() -> asio::awaitable<std::optional<Piece>> { co_return co_await reply.next(); };
  auto joined = asio::co_spawn(runtime_.executor(), next_piece(), asio::use_future);
  // Waiting on a future puts a limit on the read. A shim that sent held deltas only when new bytes
  // came in would otherwise block the test here, as the upstream is silent.
  ASSERT_EQ(joined.wait_for(10s), std::future_status::ready) << "the held deltas never went";
  const std::optional<Piece> piece = joined.get();
  // Three layers are checked in turn: the wrapper's optional, the Result of the read, and the
  // optional that is empty at the end of the body.
  ASSERT_TRUE(piece && *piece && **piece);
  const auto events = testing::read_events(***piece);
  ASSERT_EQ(events.size(), 1u) << ***piece;
  EXPECT_EQ(events[0]["delta"], "two three ");

  ASSERT_TRUE(feed(text_delta("four")));
  // Again lets one delta through so that the hold is running; " five" is then still held when the
  // upstream fails right after it.
  read_until(reply, "four");
  ASSERT_TRUE(feed(text_delta(" five")));
  upstream_->writer->fail(Error("connection reset"));
  std::string got;
  Result<std::optional<std::string>> next = std::optional<std::string>();
  // Collects the pieces up to the break. The held text has to be among them, and the loop has to
  // end on an error, not on a normal end.
  for (next = run(reply.next()); next && *next; next = run(reply.next())) got += **next;
  EXPECT_NE(got.find("\"delta\":\" five\""), std::string::npos) << got;
  EXPECT_FALSE(next);  // the body broke off after it
}

// A character a Responses upstream cuts between two deltas, the first going
// at once (after a quiet moment): its first half waits for the second, and
// the agent reads it whole, in the event of the text after it.
TEST_F(Shim, ACharacterCutBetweenDeltasThatComeApartGoesWhole) {
  start_streaming_shim();
  http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
  ASSERT_TRUE(feed("event: response.created\ndata: {\"type\":\"response.created\",\"response\":{}}\n\n"));
  read_until(reply, "response.created");
  // Ends in the first half of a surrogate pair, which is no character by itself. The shim can send
  // "alpha" now but must keep the half until its partner comes with the next delta.
  ASSERT_TRUE(feed(text_delta("alpha\\ud83d")));
  const std::string first = read_until(reply, "alpha");
  ASSERT_TRUE(feed(text_delta("\\ude00omega") +
                   "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{}}\n\n"));
  end_stream();
  auto rest = run(reply.read_all());
  ASSERT_TRUE(rest);
  std::string text;
  for (const json::Value& event : testing::read_events(first + *rest)) text += event.value("delta", std::string());
  // The halves d83d and de00 make one character: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which
  // is F0 9F 98 80 in UTF-8. A half sent or replaced on its own would show up here as other bytes.
  EXPECT_EQ(text, "alpha\xF0\x9F\x98\x80omega");
}

// A chat chunk the shim can't read ends the reply as damaged, at once,
// though the upstream goes on; the log names the chunk.
TEST_F(Shim, AChatChunkThatCantBeReadEndsTheReplyAsDamaged) {
  std::string upstream = start_upstream();
  start_shim();
  open_stream();
  // Chat replies are translated, so the shim must parse every chunk; that is why an unreadable one
  // can't just be passed along.
  state().set_routes({route_to(upstream + "/v1", "zqv-m-chat", Dialect::chat)});
  ::testing::internal::CaptureStderr();
  http::ResponseStream reply = open(post(user_request("zqv-m-chat", true)));
  ASSERT_TRUE(
      feed("data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
           "data: {\"choices\":[{\"delta\":{\"content\":\"l\\ud83do\"}}]}\n\n"));
  std::string got;
  // The upstream is closed only at the end of the test, so the reply has to end because of the
  // damaged chunk itself.
  for (;;) {
    auto next = run(reply.next());
    ASSERT_TRUE(next) << next.error().full_text();
    if (!*next) break;
    got += **next;
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  // In the second chunk a plain "o" follows the first half of a pair, so no later chunk could
  // complete it, unlike the half at the very end of a delta in the test before. The JSON parser
  // rejects the chunk, and the agent gets the fixed message.
  EXPECT_NE(got.find(std::string("\"message\":\"") + std::string(kDamagedReplyMessage) + "\""), std::string::npos)
      << got;
  EXPECT_TRUE(got.ends_with("\"type\":\"response.failed\"}\n\n")) << got;
  EXPECT_NE(log.find("sent a piece of its reply that couldn't be read (unexpected end of hex escape"),
            std::string::npos)
      << log;
  // The log holds the chunk as it arrived, its escape not decoded, next to the parser's own
  // complaint.
  EXPECT_NE(log.find(R"({"choices":[{"delta":{"content":"l\ud83do"}}]})"), std::string::npos) << log;
  end_stream();
}

// An agent that hangs up (a turn interrupted) while deltas are held: the
// shim lets the upstream go at once, though it sends nothing more.
TEST_F(Shim, AnAgentThatHangsUpWhileDeltasAreHeldClosesTheUpstream) {
  start_streaming_shim();
  {
    http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
    ASSERT_TRUE(feed("event: response.created\ndata: {\"type\":\"response.created\",\"response\":{}}\n\n"));
    read_until(reply, "response.created");
    ASSERT_TRUE(feed(text_delta("one")));
    read_until(reply, "one");
    ASSERT_TRUE(feed(text_delta("two")));  // held: "one" went a moment ago
  }
  // An empty write succeeds for as long as somebody reads the pipe, so its failure means the shim
  // has dropped the upstream request. It is polled, since the hang-up takes a moment to travel
  // through.
  EXPECT_TRUE(eventually([&] { return !feed(""); }));
  EXPECT_TRUE(eventually([&] { return state().in_flight() == 0; }));
}

TEST_F(Shim, DroppingTheStopHandleStopsTheServer) {
  start_shim();
  http::Request health;
  health.url = shim_->base_url() + "/shim/health";
  // Shows the server was up, so that the failure checked below comes from dropping the handle.
  EXPECT_EQ(fetch(health).status, 200);
  { ShimStopHandle dropped = std::move(shim_->stop); }
  // Calls the client directly: the fixture's fetch() would record each failed connection as a test
  // failure, and here a failure is the aim.
  EXPECT_TRUE(eventually([&] { return !run(client_.fetch(health)); }));
}

// Stopping must not wait for an upstream that takes its time: every reply
// still tied to one ends, and the shim's state (with its HTTP client's
// thread) goes with the server instead of outliving the pool.
class ShimStop : public testing::ShimLoopback {
 protected:
  // Drops the running shim and tells whether its state was released soon
  // after: well before the server's grace for sending last bytes runs out,
  // which would end such a reply by cutting its connection.
  bool stop_releases_state() {
    // A weak pointer watches the state without keeping it alive. A strong one held by the test
    // would itself stop the release it waits for.
    std::weak_ptr<ShimState> state = shim_->state;
    shim_.reset();
    return eventually([&] { return state.expired(); }, 2s);
  }
  // Runs `task` on the runtime without waiting for it.
  template <class T>
  std::future<std::optional<T>> begin(asio::awaitable<T> task) {
    // The task is passed as a parameter, not captured, so it lives in the coroutine's own frame
    // and the lambda may go once begin() returns.
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    return asio::co_spawn(runtime_.executor(), wrapped(std::move(task)), asio::use_future);
  }
};

TEST_F(ShimStop, ARequestWaitingForTheUpstreamsAnswerEndsWithAFailure) {
  // An upstream that takes the connection and never answers.
  asio::io_context io;
  // Port 0 lets the system pick a free port, which is read back below for the route's address.
  asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
  ShimConfig config;
  config.local_upstream = local_route("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), 1);
  start_shim(std::move(config));

  auto reply = begin(client_.fetch(post(user_request("zqv-precise", true))));
  // Blocks until the shim has connected, so the stop below falls while the request waits for an
  // answer. The socket stays open in held; closing it would make the request fail for another
  // reason.
  asio::ip::tcp::socket held = silent.accept();  // the shim's request is now with the upstream
  EXPECT_TRUE(stop_releases_state());
  ASSERT_EQ(reply.wait_for(5s), std::future_status::ready);
  // The first star unwraps the optional that begin() adds; what remains is the client's own
  // Result.
  auto answered = *reply.get();
  ASSERT_TRUE(answered) << answered.error().full_text();  // answered, not cut off
  // Nothing of the reply had been sent yet, so the stop can still be reported as a proper 502.
  EXPECT_EQ(answered->status, 502);
}

TEST_F(ShimStop, AStreamWaitingForItsNextEventBreaksOff) {
  start_streaming_shim();

  http::ResponseStream reply = open(post(user_request("zqv-precise", true)));
  ASSERT_TRUE(feed("event: response.created\ndata: {\"type\":\"response.created\",\"response\":{}}\n\n"));
  read_until(reply, "response.created");
  // Starts reading the rest before the stop, so the agent is waiting for the stream at the moment
  // the shim goes.
  auto rest = begin(reply.read_all());
  EXPECT_TRUE(stop_releases_state());
  ASSERT_EQ(rest.wait_for(5s), std::future_status::ready);
  // The status 200 went out with the first event and can't be changed any more. An error in the
  // body is what tells the agent that the reply is incomplete.
  EXPECT_FALSE(*rest.get());  // broken off, not ended as if complete
}

TEST_F(Shim, BodiesItCantReadGoToAResponsesUpstreamUntouched) {
  std::string upstream = start_upstream();
  upstream_->script = [](const http::ServerRequest&) { return json_reply(200, "{}"); };
  ShimConfig config;
  config.local_upstream = local_route(upstream, 1);
  start_shim(std::move(config));

  const std::string raw = "\x1f\x8b not really gzip";
  http::Request encoded = post(raw);
  // Upper case on purpose: coding names are compared without regard to case, so this body counts
  // as encoded and goes on byte for byte.
  encoded.headers.set("content-encoding", "GZIP");
  EXPECT_EQ(fetch(std::move(encoded)).status, 200);
  http::Request identity = post(user_request("zqv-precise", false));
  // "Identity" means no encoding at all, so in any case this body is read, routed and given the
  // upstream's model name.
  identity.headers.set("content-encoding", "IDENTITY");
  fetch(std::move(identity));
  fetch(post("not json"));

  ASSERT_EQ(upstream_->count(), 3u);
  EXPECT_EQ(upstream_->request(0).body, raw);
  EXPECT_EQ(upstream_->request(0).target, "/v1/responses");
  EXPECT_EQ(js(upstream_->request(1).body)["model"], "upstream-model");  // parsed and routed
  EXPECT_EQ(upstream_->request(2).body, "not json");
  // Counts the encoded body and the one that isn't JSON; the identity one was parsed and isn't
  // among them.
  EXPECT_EQ(state().stats_json()["passthrough_unparsed"], 2);
}

TEST_F(Shim, AChatStreamIsTranslatedAndCountedInFlightUntilItEnds) {
  test::TempDir logs;
  std::string upstream = start_upstream();
  open_stream();
  ShimConfig config;
  config.log_dir = logs.path();
  start_shim(std::move(config));
  // The route can be added after the shim has started: set_routes() acts on the running state.
  state().set_routes({route_to(upstream + "/v1", "zqv-m-chat", Dialect::chat)});

  http::ResponseStream reply = open(post(user_request("zqv-m-chat", true)));
  EXPECT_EQ(reply.status(), 200);
  ASSERT_TRUE(feed("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"},\"finish_reason\":null}]}\n\n"));
  std::string events = read_until(reply, "\"delta\":\"Hel\"");
  // The head and the first delta have long arrived, yet the request still counts, since it lasts
  // as long as its stream.
  EXPECT_EQ(state().in_flight(), 1u);
  // Two deltas of one chunk, which go joined.
  ASSERT_TRUE(feed("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"l\"},\"finish_reason\":null}]}\n\n" +
                   chat_chunks("o")));
  end_stream();
  // The feeds make "Hel" + "l" + "o" = "Hello". The last two came in one chunk and so go out as a
  // single delta "lo", while the closing events repeat the full text.
  auto rest = run(reply.read_all());
  ASSERT_TRUE(rest);
  events += *rest;
  EXPECT_NE(events.find("response.output_item.added"), std::string::npos);
  EXPECT_NE(events.find("\"delta\":\"lo\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"text\":\"Hello\""), std::string::npos);
  EXPECT_TRUE(eventually([&] { return state().in_flight() == 0; }));

  const http::ServerRequest sent = upstream_->request(0);
  // The route's base URL already ends in /v1, and that part isn't doubled. A base without it leads
  // to the same target, as the tests of one's own server show.
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  // The shim has to read the stream to translate it, so it asks the upstream not to compress it.
  EXPECT_EQ(sent.headers.find("accept-encoding"), "identity");
  // This route has no key, and the key the agent sent is the shim's own, which must not travel on.
  EXPECT_FALSE(sent.headers.contains("authorization"));
  // The log file may be finished a little after the agent has read the end, hence the polling.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(logs.path() / "0001-response-out.sse"); }));
  // The log holds what the agent read, joined deltas and all.
  EXPECT_EQ(fs::read_file(logs.path() / "0001-response-out.sse").value_or(""), events);
  EXPECT_TRUE(std::filesystem::exists(logs.path() / "0001-response-upstream.sse"));
  EXPECT_TRUE(std::filesystem::exists(logs.path() / "0001-request-out.json"));
}

// A server of one's own that knows only chat completions, as llama-server
// builds before the Responses API and many other servers are.
http::ServerResponse chat_only_server(const http::ServerRequest& request) {
  // Every other path gets a 404, the Responses path included, as from a server that doesn't know
  // it.
  if (!request.path.ends_with("/chat/completions")) {
    return json_reply(404, R"({"error":{"code":404,"message":"File Not Found","type":"not_found_error"}})");
  }
  return sse_reply_of(chat_chunks("Hi"));
}

TEST_F(Shim, AServerOfOnesOwnWithoutTheResponsesApiIsAskedInChatCompletions) {
  std::string upstream = start_upstream();
  upstream_->script = chat_only_server;
  start_shim();
  ShimRoute own = route_to(upstream, "zqv-m-own", Dialect::responses);
  // Without this flag a 404 would simply be the answer; with it the shim may try chat completions
  // next.
  own.chat_fallback = true;
  state().set_routes({own});

  ::testing::internal::CaptureStderr();
  http::Response first = fetch(post(user_request("zqv-m-own", true)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("\"text\":\"Hi\""), std::string::npos) << first.body;
  EXPECT_NE(log.find("zqv-m-own: the server has no Responses API"), std::string::npos) << log;
  // One request from the agent made two to the upstream: the 404 on /v1/responses and then the
  // chat request. The agent saw only the 200 of the second.
  ASSERT_EQ(upstream_->count(), 2u);
  EXPECT_EQ(upstream_->request(0).target, "/v1/responses");
  EXPECT_EQ(upstream_->request(1).target, "/v1/chat/completions");
  EXPECT_EQ(js(upstream_->request(1).body)["model"], "upstream-model");

  // What was learned outlasts a new route list, and a whole reply goes the same way.
  state().set_routes({own});
  http::Response second = fetch(post(user_request("zqv-m-own", false)));
  EXPECT_EQ(second.status, 200);
  // The count rises by one, not two: the shim went straight to chat completions without asking the
  // Responses API again.
  ASSERT_EQ(upstream_->count(), 3u);
  EXPECT_EQ(upstream_->request(2).target, "/v1/chat/completions");
}

TEST_F(Shim, AServerOfOnesOwnIsJudgedOnlyByAnAnswer) {
  std::string upstream = start_upstream();
  // Gives the same 404 whatever the path, so the fallback fails as well and nothing can be learned
  // about which API the server speaks.
  upstream_->script = [](const http::ServerRequest&) {
    return json_reply(404, R"({"error":{"message":"The model `x` does not exist","type":"invalid_request_error"}})");
  };
  start_shim();
  ShimRoute own = route_to(upstream, "zqv-m-own", Dialect::responses);
  own.chat_fallback = true;
  state().set_routes({own});

  // Neither API answers (a model name it doesn't know): the agent hears why
  // in words naming the person's server, not the shim, and the next request
  // asks the Responses API again.
  http::Response refused = fetch(post(user_request("zqv-m-own", true)));
  // A streamed request gets the failure as an event inside a 200, while the whole one below gets
  // the plain 404.
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.headers.find("content-type"), "text/event-stream");
  const std::string failed = "\"code\":\"invalid_prompt\",\"message\":\"The server at " + upstream +
                             " answered 404 to both the Responses API and chat completions: "
                             "The model `x` does not exist\"";
  EXPECT_NE(refused.body.find(failed), std::string::npos) << refused.body;
  ASSERT_EQ(upstream_->count(), 2u);
  http::Response whole = fetch(post(user_request("zqv-m-own", false)));
  EXPECT_EQ(whole.status, 404);
  EXPECT_NE(whole.body.find("does not exist"), std::string::npos);
  // Two more requests, again one for each API: the failed attempt before wasn't remembered as an
  // answer.
  ASSERT_EQ(upstream_->count(), 4u);
  EXPECT_EQ(upstream_->request(2).target, "/v1/responses");

  // Once the Responses API has answered, a later 404 is its answer.
  upstream_->script = [](const http::ServerRequest&) { return json_reply(200, R"({"id":"r","output":[]})"); };
  EXPECT_EQ(fetch(post(user_request("zqv-m-own", false))).status, 200);
  upstream_->script = [](const http::ServerRequest&) { return json_reply(404, R"({"error":{"message":"gone"}})"); };
  // Now a 404 costs one request, not two. The 200 just before settled that this server has the
  // Responses API, so the count goes from 4 to 6 over both fetches.
  EXPECT_EQ(fetch(post(user_request("zqv-m-own", false))).status, 404);
  ASSERT_EQ(upstream_->count(), 6u);
  EXPECT_EQ(upstream_->request(5).target, "/v1/responses");

  // A service whose API is known is never asked another.
  ShimRoute service = route_to(upstream, "zqv-m-gpt", Dialect::responses);
  // route_to() leaves chat_fallback unset, so the 404 is passed on after a single request, the
  // seventh.
  state().set_routes({service});
  EXPECT_EQ(fetch(post(user_request("zqv-m-gpt", false))).status, 404);
  EXPECT_EQ(upstream_->count(), 7u);
}

TEST_F(Shim, AnAgentThatLeavesStopsTheCount) {
  std::string upstream = start_upstream();
  open_stream();
  start_shim();
  state().set_routes({route_to(upstream, "zqv-m-chat", Dialect::chat)});
  {
    http::ResponseStream reply = open(post(user_request("zqv-m-chat", true)));
    ASSERT_TRUE(feed("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"a\"}}]}\n\n"));
    read_until(reply, "\"delta\":\"a\"");
    // Checked while the reply is still held, so that the zero after the block is a real change.
    EXPECT_EQ(state().in_flight(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return state().in_flight() == 0; }));
}

TEST_F(Shim, AContextOverflowBecomesAFailedStreamOnlyForStreamedRequests) {
  std::string upstream = start_upstream();
  upstream_->script = [](const http::ServerRequest&) {
    return json_reply(400, R"({"error":{"type":"exceed_context_size_error","message":"too big for the context"}})");
  };
  ShimConfig config;
  config.local_upstream = local_route(upstream, 1);
  start_shim(std::move(config));

  // The upstream's 400 is turned into a normal stream that ends in a failure, with its error type
  // rewritten to the code context_length_exceeded. The whole request further down keeps both the
  // status and the type.
  http::Response streamed = fetch(post(user_request("zqv-precise", true)));
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.headers.find("content-type"), "text/event-stream");
  std::string body = streamed.body;
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 6);  // two events of three lines
  EXPECT_NE(body.find("event: response.created\n"), std::string::npos);
  EXPECT_NE(body.find("\"code\":\"context_length_exceeded\",\"message\":\"too big for the context\""),
            std::string::npos);

  http::Response whole = fetch(post(user_request("zqv-precise", false)));
  EXPECT_EQ(whole.status, 400);
  EXPECT_EQ(js(whole.body)["error"]["type"], "exceed_context_size_error");
  // Two requests overflowed and one is counted: the figure covers the streamed one, whose answer
  // the shim rewrote.
  EXPECT_EQ(state().stats_json()["rule18"]["context_overflows"], 1);
}

TEST_F(Shim, AnUpstreamErrorIsLoggedWithoutItsBody) {
  std::string upstream = start_upstream();
  struct Case {
    int status;
    std::string body;
    std::string logged;
  };
  const std::string echo =
      R"({"error":{"type":"invalid_request_error","message":"Incorrect API key provided: sk-pr0j-abcd"}})";
  // The log gives the status, the size and an error type, but no message. A type that is a whole
  // sentence is logged as unnamed, since it can quote a key just as a message can. The status word
  // is found even inside an array, and the last body is 16 + 12 = 28 bytes of plain text.
  const std::vector<Case> cases{
      {401, echo, "upstream 401: " + std::to_string(echo.size()) + "-byte body, error type invalid_request_error"},
      {403, R"([{"error":{"code":403,"status":"PERMISSION_DENIED","message":"key sk-pr0j-abcd"}}])",
       "error type PERMISSION_DENIED"},
      {429, R"({"error":{"type":"sk-pr0j-abcd is over its quota"}})", "error type unnamed"},
      {500, "bad gateway for sk-pr0j-abcd", "28-byte body, error type none (not JSON)"},
  };
  ShimConfig config;
  config.local_upstream = local_route(upstream, 1);
  start_shim(std::move(config));
  for (const Case& c : cases) {
    // Capturing the case by reference is fine because the request it answers is finished within
    // the same turn of the loop.
    upstream_->script = [&c](const http::ServerRequest&) { return json_reply(c.status, c.body); };
    ::testing::internal::CaptureStderr();
    http::Response reply = fetch(post(user_request("zqv-precise", false)));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.body.find("sk-pr0j-abcd"), std::string::npos);  // the agent still gets the answer
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("sk-pr0j"), std::string::npos) << log;
  }
}

TEST_F(Shim, AnUnreachableUpstreamIsA502) {
  ShimConfig config;
  // Nothing is expected to listen on port 1, so the connection is refused at once and no timeout
  // is needed.
  config.local_upstream = local_route("http://127.0.0.1:1", 1);
  start_shim(std::move(config));
  http::Response reply = fetch(post(user_request("zqv-precise", true)));
  // The request asked for a stream, yet it gets a plain 502 with a JSON body: it had a free slot,
  // so no stream head had been sent before the upstream failed.
  EXPECT_EQ(reply.status, 502);
  json::Value error = js(reply.body)["error"];
  EXPECT_EQ(error["type"], "shim_upstream_error");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("upstream request failed: "));
}

TEST_F(Shim, PassthroughForwardsToTheLocalServerWithItsKey) {
  std::string upstream = start_upstream();
  upstream_->script = [](const http::ServerRequest&) {
    http::ServerResponse reply = json_reply(200, R"({"data":[]})");
    reply.headers.add("x-upstream", "1");
    return reply;
  };
  ShimConfig config;
  config.local_upstream = local_route(upstream, 1);
  config.local_upstream.key = "llama-key";
  start_shim(std::move(config));

  http::Request get;
  get.url = shim_->base_url() + "/v1/models?limit=2";
  get.headers.set("authorization", "Bearer " + std::string(testing::test_key), true);
  // Passes a copy, so the same request can be sent again below with a wrong key.
  http::Response reply = fetch(get);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"data":[]})");
  EXPECT_EQ(reply.headers.find("x-upstream"), "1");
  const http::ServerRequest sent = upstream_->request(0);
  // The query string goes along unchanged.
  EXPECT_EQ(sent.target, "/v1/models?limit=2");
  // The agent's shim key is taken out and the route's own key put in its place.
  EXPECT_EQ(sent.headers.find("authorization"), "Bearer llama-key");

  get.headers.set("authorization", "Bearer wrong", true);
  EXPECT_EQ(fetch(get).status, 401);
}

TEST_F(Shim, PassthroughGivesAddedRoutesOnlyTheResponsesApi) {
  std::string upstream = start_upstream();
  upstream_->script = [](const http::ServerRequest&) { return json_reply(200, "{}"); };
  start_shim();
  state().set_routes({route_to(upstream, "zqv-m-chat", Dialect::chat)});
  http::Request models;
  models.url = shim_->base_url() + "/v1/models";
  models.headers.set("authorization", "Bearer " + std::string(testing::test_key), true);
  EXPECT_EQ(fetch(models).status, 503);  // no local server, no Responses route

  ShimRoute remote = route_to(upstream, "zqv-m-gpt", Dialect::responses);
  remote.key = "sk-remote";
  state().set_routes({remote});
  // A remote route opens just the Responses paths to passthrough, so the model list gets a 404
  // even though a Responses route exists now.
  EXPECT_EQ(fetch(models).status, 404);
  // The body names no model, and with no local server the one Responses route takes it, under its
  // own key.
  EXPECT_EQ(fetch(post("{}", "/v1/responses/compact")).status, 200);
  ASSERT_EQ(upstream_->count(), 1u);
  EXPECT_EQ(upstream_->request(0).target, "/v1/responses/compact");
  EXPECT_EQ(upstream_->request(0).headers.find("authorization"), "Bearer sk-remote");

  // A path that only looks like the Responses API never reaches the service
  // with its key; one that stays inside it goes as the service will read it.
  for (std::string_view outside : {"/v1/responses/../../v1/files", "/v1/responses/%2e%2e/%2e%2e/v1/files",
                                   "/v1/responses/a//../../files", "/v1/responses/..%2fv1%2ffiles"}) {
    // The first two resolve to /v1/files, the second after decoding its dots. The third stays
    // inside if the empty segment counts, but becomes /v1/files once double slashes are merged.
    // The last hides its slashes in %2f. A server may read any of these either way, so all are
    // refused.
    EXPECT_EQ(raw_post_status(outside), 404) << outside;
  }
  EXPECT_EQ(upstream_->count(), 1u);
  // Here x/.. cancels out and the path stays inside /v1/responses. The upstream receives the
  // resolved form, so both sides mean the same path.
  EXPECT_EQ(raw_post_status("/v1/responses/x/../compact"), 200);
  ASSERT_EQ(upstream_->count(), 2u);
  EXPECT_EQ(upstream_->request(1).target, "/v1/responses/compact");
}

// The agent's other requests of a conversation (a compaction, say) go with
// its model: while the local server is down, a local model's request is
// refused rather than handed to a server the person added.
TEST_F(Shim, APassthroughRequestGoesOnlyToTheModelItNames) {
  std::string upstream = start_upstream();
  upstream_->script = [](const http::ServerRequest&) { return json_reply(200, "{}"); };
  start_shim();
  state().set_routes(
      {route_to(upstream, "zqv-m-own", Dialect::responses), route_to(upstream, "zqv-m-claude", Dialect::messages)});
  struct Case {
    std::string_view model;
    int status;
  };
  // The two local names get 503 because their server isn't there. The third has a route, but one
  // of another dialect, and passthrough doesn't translate, hence 404.
  for (const Case& c : {Case{"zqv-precise", 503}, Case{"zqv-prose", 503}, Case{"zqv-m-claude", 404}}) {
    EXPECT_EQ(fetch(post(user_request(std::string(c.model), false), "/v1/responses/compact")).status, c.status)
        << c.model;
  }
  EXPECT_EQ(upstream_->count(), 0u);
  // The same path works for a model whose route speaks the Responses API, which shows that the
  // refusals above depend on the model named.
  EXPECT_EQ(fetch(post(user_request("zqv-m-own", false), "/v1/responses/compact")).status, 200);
  EXPECT_EQ(upstream_->count(), 1u);
}

TEST_F(Shim, TheRuntimesShimHasAFreshKeyAndNoModelYet) {
  auto first = start_managed_shim(runtime_.executor());
  auto second = start_managed_shim(runtime_.executor());
  ASSERT_TRUE(first && second);
  // 48 hex digits stand for 24 bytes. Two shims started one after the other must not share a key,
  // as the check below shows.
  EXPECT_EQ(first->key.size(), 48u);
  EXPECT_EQ(first->key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first->key, second->key);
  EXPECT_EQ(first->base_url, "http://127.0.0.1:" + std::to_string(first->shim.port));
  http::Request request;
  request.method = "POST";
  request.url = first->base_url + "/v1/responses";
  request.headers.set("authorization", "Bearer " + first->key, true);
  request.body = user_request("zqv-precise", true);
  // A wrong key would have given 401, so the 503 also proves that this key is accepted.
  EXPECT_EQ(fetch(request).status, 503);  // the key passes; no local server yet
}

TEST_F(Shim, TheSmokeTestPassesThroughAChatRoute) {
  std::string upstream = start_upstream();
  // Answers with a complete chat completion holding one tool call, under the flat name the chat
  // API uses.
  upstream_->script = [](const http::ServerRequest&) {
    return json_reply(200, R"({"id":"c","object":"chat.completion","model":"m","choices":[{"index":0,
      "message":{"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function",
      "function":{"name":"mcp__zqv_smoke__ping","arguments":"{\"text\":\"ok\"}"}}]},"finish_reason":"tool_calls"}],
      "usage":{"prompt_tokens":5,"completion_tokens":3}})");
  };
  start_shim();
  state().set_routes({route_to(upstream, "zqv-m-gpt", Dialect::chat)});
  auto result = run(smoke_test(client_, shim_->base_url(), std::string(testing::test_key), "zqv-m-gpt"));
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_TRUE(result->ok) << (result->problem ? result->problem->text() : "");
  // The flat name mcp__zqv_smoke__ping comes back with a dot before ping. The shim flattened the
  // name on the way out, as the last check on the upstream's request shows, and undid that on the
  // way back.
  EXPECT_EQ(result->tool_call, "mcp__zqv_smoke.ping");
  EXPECT_EQ(result->arguments, "{\"text\":\"ok\"}");
  EXPECT_EQ(js(upstream_->request(0).body)["tools"][0]["function"]["name"], "mcp__zqv_smoke__ping");

  // With nobody listening the call itself fails and returns an error. A server that answers with a
  // refusal gives a result carrying a problem instead, as in the next test.
  auto unreachable = run(smoke_test(client_, "http://127.0.0.1:1", "k", "zqv-precise"));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(Problem::from_error(unreachable.error()).code, "smokeFailed");
}

TEST_F(Shim, TheSmokeTestShowsWhyTheServerRefusedIt) {
  std::string upstream = start_upstream();
  upstream_->script = [](const http::ServerRequest&) {
    return json_reply(
        500,
        R"({"error":{"code":500,"message":"the request exceeds the available context size,\ntry increasing it","type":"server_error"}})");
  };
  ShimConfig config;
  config.local_upstream = local_route(upstream, 1);
  start_shim(std::move(config));
  auto result = run(smoke_test(client_, shim_->base_url(), std::string(testing::test_key), "zqv-precise"));
  ASSERT_TRUE(result) << result.error().full_text();
  ASSERT_TRUE(result->problem);
  EXPECT_EQ(result->problem->code, "smokeHttp");
  EXPECT_EQ(result->problem->params.at("status"), 500);
  // The upstream's message has a line break after the comma; the detail shows it as a space, so
  // that it reads as one line.
  EXPECT_EQ(result->problem->detail, "the request exceeds the available context size, try increasing it");
}

// Starts a shim whose local route has a single slot, so that once occupy() has run, the next
// request has to wait in line.
class ShimQueue : public testing::ShimLoopback {
 protected:
  void SetUp() override {
    upstream_url_ = start_upstream();
    ShimConfig config;
    config.local_upstream = local_route(upstream_url_, 1);
    start_shim(std::move(config));
  }
  // Takes the only slot with a stream that stays open until end_stream().
  http::ResponseStream occupy() {
    // The caller must keep the returned stream: destroying it would hang up and free the slot.
    // Waiting for the upstream's first request makes sure that the slot is taken before a second
    // request is sent.
    open_stream();
    http::ResponseStream first = open(post(user_request("zqv-precise", true)));
    EXPECT_TRUE(eventually([&] { return upstream_->count() == 1; }));
    return first;
  }
  void finish_first() {
    // The final event first and the end of the stream after it, so the first request finishes
    // normally and its slot passes to the next in line.
    EXPECT_TRUE(feed(completed_event));
    end_stream();
  }
  std::string upstream_url_;
};

TEST_F(ShimQueue, AQueuedStreamGetsItsHeadAtOnceNoticesWhileWaitingThenTheReply) {
  http::ResponseStream first = occupy();
  // The first request already has its answer, so the new script applies to the second alone.
  upstream_->script = [](const http::ServerRequest&) { return sse_reply_of(completed_event); };
  auto activity = state().subscribe_activity();

  http::ResponseStream second = open(post(user_request("zqv-precise", true)));
  EXPECT_EQ(second.status(), 200);
  EXPECT_EQ(second.headers().find("content-type"), "text/event-stream");
  EXPECT_TRUE(eventually([&] { return activity.current() == ShimActivity{"conv-1"}; }));
  // The clock is advanced only once the shim sleeps on it. Moved earlier, the ten seconds could
  // pass before the wait had begun, and no notice would come.
  EXPECT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
  clock_->advance(10s);
  std::string received = read_until(second, std::string(waiting_notice));
  EXPECT_EQ(received, waiting_notice);

  std::thread([this] { finish_first(); }).join();
  // Starts from what was read so far, so the result is the whole reply and can be checked to begin
  // with the notice.
  received = read_until(second, "response.completed", received);
  EXPECT_TRUE(received.starts_with(waiting_notice));
  EXPECT_NE(received.find("response.completed"), std::string::npos);
  // The activity feed lists conversations that are waiting, so this one has left it by the time
  // its reply is complete.
  EXPECT_TRUE(activity.current().empty());
  EXPECT_EQ(state().stats_json()["rule13"]["queued"], 1);
}

// An agent that leaves (Stop pressed) ends its queued request at once,
// whatever the request waits for: its place in line, or the upstream's next
// event. The upstream request goes with it, not at the next write that fails.
TEST_F(ShimQueue, AnAgentThatLeavesWhileQueuedGivesUpItsPlaceAtOnce) {
  http::ResponseStream first = occupy();
  auto activity = state().subscribe_activity();
  {
    http::ResponseStream second = open(post(user_request("zqv-precise", true)));
    EXPECT_TRUE(eventually([&] { return activity.current() == ShimActivity{"conv-1"}; }));
  }
  // No notice is due (the clock stands still), yet the place is given up.
  EXPECT_TRUE(eventually([&] { return activity.current().empty(); }));
  // Frees the slot after the second agent has gone. Its request must not come to life now, and the
  // count of 1 below shows that the upstream was never asked for it.
  std::thread([this] { finish_first(); }).join();
  EXPECT_TRUE(eventually([&] { return state().in_flight() == 0; }));
  EXPECT_EQ(upstream_->count(), 1u);
}

TEST_F(ShimQueue, AnAgentThatLeavesAQueuedStreamClosesItsSilentUpstream) {
  http::ResponseStream first = occupy();
  {
    http::ResponseStream second = open(post(user_request("zqv-precise", true)));
    std::thread([this] { finish_first(); }).join();
    // Waits until the second request has reached the upstream and the first is no longer counted,
    // so that the bytes fed next belong to the second stream.
    EXPECT_TRUE(eventually([&] { return upstream_->count() == 2 && state().in_flight() == 1; }));
    ASSERT_TRUE(feed(R"(event: response.created
data: {"type":"response.created","response":{"id":"r2","status":"in_progress","output":[]}}

)"));
    read_until(second, "response.created");
  }
  // The upstream sends nothing more, and still sees the shim hang up (an
  // empty write only asks whether anybody still reads).
  EXPECT_TRUE(eventually([&] { return !feed(""); }));
}

TEST_F(ShimQueue, AQueuedRequestWithoutStreamGetsItsWholeReply) {
  http::ResponseStream first = occupy();
  upstream_->script = [](const http::ServerRequest&) {
    return json_reply(200, R"({"id":"r2","status":"completed","output":[]})");
  };
  // Runs on a thread of its own because a request without a stream gets nothing until its turn
  // comes; fetched here, it would block the test before finish_first() could free the slot.
  auto pending =
      std::async(std::launch::async, [this] { return run(client_.fetch(post(user_request("zqv-precise", false)))); });
  // The queued counter is the sign that the request is in line; no head or notice can show it for
  // a reply without a stream.
  EXPECT_TRUE(eventually([&] { return state().stats_json()["rule13"]["queued"] == 1; }));
  finish_first();
  Result<http::Response> reply = pending.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->headers.find("content-type"), "application/json");
  EXPECT_EQ(js(reply->body)["id"], "r2");
}

TEST_F(ShimQueue, AQueuedStreamWhoseUpstreamRefusesGetsOneFailureEvent) {
  http::ResponseStream first = occupy();
  upstream_->script = [](const http::ServerRequest&) {
    return json_reply(429, R"({"error":{"message":"slow down","type":"rate_limit"}})");
  };
  // open() returns while the request is still in line: a queued stream gets its 200 head at once.
  // The upstream's later 429 can't become the status any more and has to arrive as an event.
  http::ResponseStream second = open(post(user_request("zqv-precise", true)));
  finish_first();
  // Reads up to the first blank line, which ends one event. The manual clock hasn't moved, so no
  // waiting notice comes ahead of it.
  std::string received = read_until(second, "\n\n");
  EXPECT_TRUE(
      received.starts_with("data: {\"response\":{\"error\":{\"code\":\"server_error\",\"message\":\"upstream 429: "))
      << received;
  EXPECT_NE(received.find("slow down"), std::string::npos);
}

// The exchange itself, for the one resend after refused thinking.
class Resend : public testing::ShimLoopback {
 protected:
  http::ServerResponse exchange() {
    std::string upstream = start_upstream();
    start_shim();
    ReplyContext context;
    context.reply_model = "claude";
    // Tells the exchange that the body replays earlier thinking, which is what the one resend
    // depends on.
    context.thinking_replayed = true;
    const std::string body = R"({"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]},
      {"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"}]},
      {"role":"user","content":[{"type":"text","text":"again"}]}],"model":"claude","stream":false})";
    ShimRoute route = route_to(upstream, "zqv-m-claude", Dialect::messages);
    // Skips the shim's HTTP side and its queue: the body is already in the messages form, and an
    // empty slot stands in for the place a queued request would hold.
    return run(exchange_with_upstream(shim_->state, 1, route, http::Body(body), {}, context, ModelSlot()));
  }
  static http::ServerResponse refusal() {
    return json_reply(
        400,
        R"({"type":"error","error":{"type":"invalid_request_error","message":"Invalid `signature` in `thinking` block"}})");
  }
};

TEST_F(Resend, ARefusedReplayIsSentOnceMoreWithoutThinking) {
  upstream_->script = [this](const http::ServerRequest&) {
    // The upstream records a request before running the script, so the first call sees a size of 1
    // and refuses, and the second call sees 2 and answers.
    if (upstream_->requests.size() == 1) return refusal();
    return json_reply(200, R"({"id":"m","type":"message","role":"assistant","content":[{"type":"text","text":"ok"}],
                               "stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":1}})");
  };
  http::ServerResponse reply = exchange();
  EXPECT_EQ(reply.status, 200);
  // The resent body, checked below, has two messages instead of three. The assistant's message
  // held nothing but the thinking block, so it goes as a whole. The keys come out in sorted order
  // because the body was parsed and written again.
  ASSERT_EQ(upstream_->count(), 2u);
  EXPECT_EQ(
      upstream_->request(1).body,
      R"({"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"},{"content":[{"text":"again","type":"text"}],"role":"user"}],"model":"claude","stream":false})");
}

TEST_F(Resend, ASecondRefusalIsTheAnswer) {
  upstream_->script = [](const http::ServerRequest&) { return refusal(); };
  http::ServerResponse reply = exchange();
  EXPECT_EQ(reply.status, 400);
  // Exactly two: the resend happens once, and a second refusal goes back to the agent instead of
  // starting another round.
  EXPECT_EQ(upstream_->count(), 2u);
  EXPECT_EQ(js(reply.body)["error"]["message"], "Invalid `signature` in `thinking` block");
}

}  // namespace
}  // namespace zqv::shim
