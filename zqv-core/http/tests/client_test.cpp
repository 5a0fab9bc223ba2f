// The client against servers of our own on 127.0.0.1.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include "zqv-core/http/detail/sse.hpp"
#include "zqv-core/http/range.hpp"
#include "zqv-core/http/tests/loopback_fixture.hpp"

namespace zqv::http::testing {
namespace {

// Writes what arrived into the body and sends X-Probe back as a header, so a test can compare the
// request as the server saw it. A missing header shows as empty text: a PUT of "x" without a type
// gives "PUT /p?q=1 type= body=x".
asio::awaitable<ServerResponse> echo(ServerRequest request) {
  std::string text = request.method + " " + request.path + "?" + request.query +
                     " type=" + std::string(request.headers.find("Content-Type").value_or("")) +
                     " body=" + request.body;
  ServerResponse response = ServerResponse::text(200, std::move(text));
  response.headers.add("X-Probe", std::string(request.headers.find("X-Probe").value_or("")));
  co_return response;
}

TEST_F(Loopback, WholeBodyForAnyMethod) {
  Router router;
  // No route is added, so the fallback gets each request, whatever its method; PROPFIND and REPORT
  // need no routes of their own.
  router.set_fallback(echo);
  Server& server = serve(std::move(router));
  Client client = make_client();

  struct Row {
    const char* method;
    const char* body;
    const char* type;
    const char* expected;
  };
  // The rows share one client and their order matters: the last GET follows requests with other
  // methods, bodies and types, any of which would show in its echo if it stuck. HEAD expects an
  // empty body because a reply to HEAD carries none, though echo builds a text for it.
  for (const Row& row : std::vector<Row>{
           {"GET", "", "", "GET /p?q=1 type= body="},
           {"POST", R"({"a":1})", "application/json", R"(POST /p?q=1 type=application/json body={"a":1})"},
           {"POST", "", "", "POST /p?q=1 type= body="},
           {"PUT", "x", "", "PUT /p?q=1 type= body=x"},
           {"PROPFIND", "<propfind/>", "application/xml", "PROPFIND /p?q=1 type=application/xml body=<propfind/>"},
           {"REPORT", "<r/>", "", "REPORT /p?q=1 type= body=<r/>"},
           {"DELETE", "", "", "DELETE /p?q=1 type= body="},
           {"HEAD", "", "", ""},
           // Handles are reused: nothing of the request before may carry over.
           {"GET", "", "", "GET /p?q=1 type= body="},
       }) {
    Request request = get(url(server, "/p?q=1"));
    request.method = row.method;
    request.body = row.body;
    // This looks at the first character: an empty type means that no Content-Type is added, not
    // that an empty one is.
    if (*row.type) request.headers.add("Content-Type", row.type);
    request.headers.add("X-Probe", row.method);
    auto response = run(client.fetch(request));
    ASSERT_TRUE(response) << row.method << ": " << response.error().full_text();
    EXPECT_EQ(response->status, 200) << row.method;
    EXPECT_EQ(response->body, row.expected) << row.method;
    // The probe holds the row's method, so a header left from the row before would differ. It also
    // checks the HEAD row, which has no body to compare, and the lower-case name shows that lookup
    // ignores case.
    EXPECT_EQ(response->headers.find("x-probe"), row.method);
    EXPECT_EQ(response->url, request.url);
  }

  // Written out as it stands, this value would end its line and start a second header, X-Other.
  // The request has to fail as invalid instead.
  Request bad = get(url(server, "/p"));
  bad.headers.add("X-Smuggle", "a\r\nX-Other: b");
  auto refused = run(client.fetch(bad));
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_kind(refused.error()), ErrorKind::invalid_request);
}

TEST_F(Loopback, StreamDeliversPiecesAsTheyArrive) {
  auto held_back = gate();
  Router router;
  router.add("GET", "/stream", streaming({"one", "two"}, held_back));
  Server& server = serve(std::move(router));
  Client client = make_client();

  run([&]() -> asio::awaitable<void> {
    auto stream = co_await client.open(get(url(server, "/stream")));
    if (!stream) {
      ADD_FAILURE() << stream.error().full_text();
      co_return;
    }
    EXPECT_EQ(stream->status(), 200);
    // The second piece is held back until the first one was read.
    EXPECT_EQ(describe(co_await stream->next()), "one");
    // The gate is rung only after "one" was read. A client that collected the whole body first
    // would never get this far, as the server would still be holding "two" back.
    held_back->ring();
    EXPECT_EQ(describe(co_await stream->next()), "two");
    EXPECT_EQ(describe(co_await stream->next()), "<end>");
    // Reading past the end repeats the end; it neither fails nor waits.
    EXPECT_EQ(describe(co_await stream->next()), "<end>");
  }());
}

TEST_F(Loopback, ABodyReadWithinALimitStopsPastIt) {
  Router router;
  router.add("GET", "/stream", streaming({"one", "two"}));
  Server& server = serve(std::move(router));
  Client client = make_client();
  // The body is 6 bytes long, so a limit of 6 just fits, 5 is one byte short, and 0 refuses a body
  // that has any bytes.
  for (const auto& [limit, expected] : std::vector<std::pair<std::size_t, const char*>>{
           {6, "onetwo"}, {5, "<past the limit>"}, {0, "<past the limit>"}}) {
    run([&]() -> asio::awaitable<void> {
      auto stream = co_await client.open(get(url(server, "/stream")));
      if (!stream) {
        ADD_FAILURE() << stream.error().full_text();
        co_return;
      }
      Result<std::optional<std::string>> body = co_await stream->read_within(limit);
      // Three outcomes become one string: the body, the marker for the empty optional that stands
      // for a body past the limit, or an error's text, which matches no row and so shows up in the
      // failure.
      EXPECT_EQ(body ? body->value_or("<past the limit>") : body.error().full_text(), expected) << limit;
    }());
  }
}

TEST_F(Loopback, EventStreamRoundTrip) {
  Router router;
  router.add("GET", "/events",
             streaming({sse::format_comment("hello"), sse::format_event(R"({"n":1})", "delta", "1"),
                        sse::format_event("line a\nline b", "delta", "2"), sse::format_event("[DONE]")},
                       nullptr, /*events=*/true));
  Server& server = serve(std::move(router));
  Client client = make_client();

  std::vector<sse::Event> events = run([&]() -> asio::awaitable<std::vector<sse::Event>> {
    std::vector<sse::Event> seen;
    auto stream = co_await client.open(get(url(server, "/events")));
    if (!stream) {
      ADD_FAILURE() << stream.error().full_text();
      co_return seen;
    }
    EXPECT_EQ(stream->headers().find("content-type"), "text/event-stream");
    EXPECT_EQ(stream->headers().find("cache-control"), "no-cache");
    // One parser serves the whole stream, because the pieces read needn't end where events end;
    // what is unfinished waits in it for the next feed.
    sse::Parser parser;
    for (;;) {
      auto piece = co_await stream->next();
      // A false `piece` is a failed read, a piece without a value is the regular end. Both stop
      // the loop, but just the first is reported.
      if (!piece || !*piece) {
        EXPECT_TRUE(piece) << piece.error().full_text();
        co_return seen;
      }
      parser.feed(**piece, seen);
    }
  }());

  // Four texts were sent, but the comment yields no event, so three are left.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "delta");
  EXPECT_EQ(events[0].data, R"({"n":1})");
  // format_event sent this as two data lines; the parser joins them with "\n" again.
  EXPECT_EQ(events[1].data, "line a\nline b");
  EXPECT_EQ(events[1].id, "2");
  // An event's name doesn't pass to the next one: take_line clears it at each blank line. The id
  // does stay, so this event would still carry "2".
  EXPECT_EQ(events[2].event, "");
  EXPECT_EQ(events[2].data, "[DONE]");
}

// A reader that does not read holds the transfer back instead of buffering
// the whole body.
TEST_F(Loopback, SlowReaderHoldsTheTransferBack) {
  constexpr std::size_t kPiece = 64 * 1024;
  constexpr std::size_t kTotal = 64 * 1024 * 1024;
  // Shared ownership, since the handler and its detached producer hold the counter as well as the
  // test; it is atomic so that it can be read while the producer is still adding.
  auto produced = std::make_shared<std::atomic<std::size_t>>(0);
  Router router;
  router.add("GET", "/big", [produced](ServerRequest) -> asio::awaitable<ServerResponse> {
    auto executor = co_await asio::this_coro::executor;
    Pipe pipe = make_pipe(executor);
    // The producer captures nothing and takes what it needs as parameters. Those are moved into
    // the coroutine's own frame, while captures would live in the lambda object, which is gone
    // once the handler has returned.
    auto producer = [](PipeWriter writer, std::shared_ptr<std::atomic<std::size_t>> count) -> asio::awaitable<void> {
      std::string piece(kPiece, 'x');
      for (std::size_t sent = 0; sent < kTotal; sent += kPiece) {
        if (!co_await writer.write(piece)) co_return;
        *count += kPiece;
      }
    };
    // Spawned on its own so that the handler can return the response, with the pipe's reading end,
    // while the pieces are still being written.
    asio::co_spawn(executor, producer(std::move(pipe.writer), produced), asio::detached);
    co_return ServerResponse::streamed(200, std::move(pipe.reader), "application/octet-stream");
  });
  Server& server = serve(std::move(router));
  ClientOptions options;
  // A buffer of a single piece keeps the client's own share small, so that what is produced ahead
  // shows mainly what the sockets and the pipe take up.
  options.stream_buffer_bytes = kPiece;
  Client client = make_client(options);

  run([&]() -> asio::awaitable<void> {
    auto stream = co_await client.open(get(url(server, "/big")));
    if (!stream) {
      ADD_FAILURE() << stream.error().full_text();
      co_return;
    }
    auto first = co_await stream->next();
    std::size_t received = first && *first ? (*first)->size() : 0;
    // The pause lets the producer run ahead as far as it can before the count is read.
    co_await sleep(300ms);
    // What the kernel's socket buffers hold is a few MiB at most.
    EXPECT_LT(produced->load(), kTotal / 3);
    for (;;) {
      auto piece = co_await stream->next();
      if (!piece || !*piece) {
        EXPECT_TRUE(piece) << piece.error().full_text();
        break;
      }
      received += (*piece)->size();
    }
    // Holding the transfer back must not lose anything: once reading goes on, the total is
    // complete.
    EXPECT_EQ(received, kTotal);
  }());
}

TEST_F(Loopback, RangeRequestGetsPartialContent) {
  std::string content;
  // The letters repeat every 26 places, so a slice taken from the wrong place shows: offset 100
  // holds 'w' (100 % 26 is 22), while the content starts with 'a'.
  for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  Router router;
  router.add("GET", "/file", [content](ServerRequest request) -> asio::awaitable<ServerResponse> {
    std::size_t first = 0, last = 0;
    auto range = request.headers.find("Range");
    // sscanf returns how many numbers it filled in. Anything but 2, such as the open-ended
    // "bytes=100-", is answered with the whole content and status 200.
    if (!range || std::sscanf(std::string(*range).c_str(), "bytes=%zu-%zu", &first, &last) != 2)
      co_return ServerResponse::text(200, content, "application/octet-stream");
    // Both ends of a range are inclusive, hence the + 1: 100-199 is 100 bytes.
    ServerResponse partial =
        ServerResponse::text(206, content.substr(first, last - first + 1), "application/octet-stream");
    partial.headers.add("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/1000");
    co_return partial;
  });
  Server& server = serve(std::move(router));
  Client client = make_client();

  Request ranged = get(url(server, "/file"));
  ranged.headers.add("Range", byte_range(100, 199));
  auto part = run(client.fetch(ranged));
  ASSERT_TRUE(part) << part.error().full_text();
  EXPECT_EQ(part->status, kPartialContent);
  EXPECT_EQ(part->body, content.substr(100, 100));
  auto content_range = parse_content_range(part->headers.find("Content-Range").value_or(""));
  ASSERT_TRUE(content_range);
  EXPECT_EQ(content_range->first, 100u);
  EXPECT_EQ(content_range->total, 1000u);

  // The same route without a Range header: the client must not carry the range over from the
  // request before.
  auto whole = run(client.fetch(get(url(server, "/file"))));
  ASSERT_TRUE(whole) << whole.error().full_text();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, content);
}

TEST_F(Loopback, TimeLimits) {
  Router router;
  // The test keeps no handle on this gate and so doesn't ring it: the head and "start" arrive,
  // then the body stalls.
  router.add("GET", "/stalled-body", streaming({"start", "never"}, gate()));
  router.add("GET", "/stalled-head", stalled());
  Server& server = serve(std::move(router));

  // Each limit can be set on the request or on the client. One left empty on the request leaves
  // the choice to the client.
  struct Row {
    const char* name;
    const char* path;
    std::optional<std::chrono::milliseconds> idle;
    std::optional<std::chrono::milliseconds> overall;
    std::optional<std::chrono::milliseconds> client_idle;
    std::optional<std::chrono::milliseconds> client_overall;
    std::string_view expected;
  };
  // The last row sets both: the request's 200 ms idle limit has to win over the client's 0 ms, and
  // it ends the fetch long before the client's 60 s for the whole request.
  for (const Row& row : std::vector<Row>{
           {"idle between pieces", "/stalled-body", 200ms, {}, {}, {}, messages::idle_timeout},
           {"idle before the head", "/stalled-head", {}, {}, 200ms, {}, messages::idle_timeout},
           {"whole request", "/stalled-head", {}, 200ms, {}, {}, messages::overall_timeout},
           {"request overrides client", "/stalled-body", 200ms, {}, 0ms, 60s, messages::idle_timeout},
       }) {
    ClientOptions options;
    options.timeouts.idle = row.client_idle;
    options.timeouts.overall = row.client_overall;
    Client client = make_client(options);
    Request request = get(url(server, row.path));
    request.timeouts.idle = row.idle;
    request.timeouts.overall = row.overall;
    auto response = run(client.fetch(request));
    // A fetch that runs out of time is an error even for /stalled-body, where a head with status
    // 200 and a first piece had already come.
    ASSERT_FALSE(response) << row.name;
    EXPECT_EQ(response.error().message(), row.expected) << row.name;
    // Both limits give the same kind of error; only the message tells which of them ran out.
    EXPECT_EQ(error_kind(response.error()), ErrorKind::timeout) << row.name;
  }
}

// A body that yields one piece and then waits until it is dropped.
class HangingBody final : public BodySource {
 public:
  HangingBody(asio::any_io_executor executor, std::shared_ptr<std::atomic<bool>> dropped)
      : never_(std::move(executor)), dropped_(std::move(dropped)) {}
  // This flag is how a test learns that the server has let go of the body. It is shared, so it can
  // be set even when the test's own handle is already gone.
  ~HangingBody() override { *dropped_ = true; }

  asio::awaitable<Result<std::optional<std::string>>> next() override {
    if (!sent_) {
      sent_ = true;
      co_return std::optional<std::string>("first");
    }
    // No member rings never_, and it is private, so a second call stays suspended here until it is
    // cancelled or its coroutine is destroyed.
    co_await never_.wait();
    co_return std::optional<std::string>();
  }

 private:
  Doorbell never_;
  std::shared_ptr<std::atomic<bool>> dropped_;
  bool sent_ = false;
};

// GET /hanging answers with a HangingBody, which sets `dropped` as it goes.
Router hanging_route(const std::shared_ptr<std::atomic<bool>>& dropped) {
  Router router;
  router.add("GET", "/hanging", [dropped](ServerRequest) -> asio::awaitable<ServerResponse> {
    // The doorbell gets the executor the handler itself runs on, so waiting for it happens where
    // the connection's other work does.
    auto body = std::make_unique<HangingBody>(co_await asio::this_coro::executor, dropped);
    co_return ServerResponse::streamed(200, std::move(body), "text/plain");
  });
  return router;
}

// Cancelling a read ends the transfer, and the server drops the idle body
// as soon as the client is gone, without waiting for a write to fail.
TEST_F(Loopback, CancelMidStreamEndsTheTransfer) {
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  Server& server = serve(hanging_route(dropped));
  Client client = make_client();

  run([&]() -> asio::awaitable<void> {
    auto stream = co_await client.open(get(url(server, "/hanging")));
    if (!stream) {
      ADD_FAILURE() << stream.error().full_text();
      co_return;
    }
    EXPECT_EQ(describe(co_await stream->next()), "first");
    // `||` finishes with the first side to complete and cancels the other. Index 1 means that the
    // sleep won, so the read was cancelled while it waited for a second piece.
    auto raced = co_await (stream->next() || sleep(100ms));
    EXPECT_EQ(raced.index(), 1u);
    // The cancelled read took the transfer with it: a further read reports `cancelled` at once
    // instead of waiting for the server.
    auto after = co_await stream->next();
    EXPECT_FALSE(after);
    if (!after) {
      EXPECT_EQ(error_kind(after.error()), ErrorKind::cancelled);
    }
  }());
  // The server notices the lost connection some time later, so the flag is polled rather than read
  // once.
  EXPECT_TRUE(eventually([&] { return dropped->load(); }));
}

// A rest until a deadline leaves the transfer running when nothing came by
// then; cancelled, it ends the transfer as a cancelled read does.
TEST_F(Loopback, ARestUntilADeadline) {
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  Server& server = serve(hanging_route(dropped));
  Client client = make_client();

  run([&]() -> asio::awaitable<void> {
    auto stream = co_await client.open(get(url(server, "/hanging")));
    if (!stream) {
      ADD_FAILURE() << stream.error().full_text();
      co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    EXPECT_EQ(describe(co_await stream->next()), "first");
    // Fixed before the loop, not renewed in it; otherwise the second round would wait for another
    // 20 ms and never meet a deadline that has passed.
    const auto soon = std::chrono::steady_clock::now() + 20ms;
    for (int i = 0; i < 2; ++i) {  // the second time, the deadline has passed: it answers at once
      Result<bool> readable = co_await stream->rest_until(soon, timer);
      // Success holding false means that the deadline came with nothing to read, which is not an
      // error.
      EXPECT_TRUE(readable && !*readable);
    }
    // Two rests ran out and the server still has its body, so the transfer was left alone.
    EXPECT_FALSE(dropped->load());
    // With a deadline an hour away the sleep must win the race, so here the rest is cancelled
    // rather than run out.
    auto raced = co_await (stream->rest_until(std::chrono::steady_clock::now() + 1h, timer) || sleep(100ms));
    EXPECT_EQ(raced.index(), 1u);
    // The long sleep is there for the failing case: if the transfer were still running, next()
    // would wait on a body that sends nothing more, and the test would hang.
    auto after = co_await (stream->next() || sleep(10s));
    if (after.index() != 0) {
      ADD_FAILURE() << "the cancelled rest left the transfer running";
      co_return;
    }
    EXPECT_FALSE(std::get<0>(after));
    if (!std::get<0>(after)) {
      EXPECT_EQ(error_kind(std::get<0>(after).error()), ErrorKind::cancelled);
    }
  }());
  EXPECT_TRUE(eventually([&] { return dropped->load(); }));
}

// What the server sends while the reader rests is read at the rest's end,
// not as it comes; a body that ends meanwhile ends then.
TEST_F(Loopback, WhatComesDuringARestIsReadAtItsEnd) {
  auto held_back = gate();
  Router router;
  router.add("GET", "/stream", streaming({"one", "two"}, held_back));
  Server& server = serve(std::move(router));
  Client client = make_client();

  run([&]() -> asio::awaitable<void> {
    auto stream = co_await client.open(get(url(server, "/stream")));
    if (!stream) {
      ADD_FAILURE() << stream.error().full_text();
      co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    EXPECT_EQ(describe(co_await stream->next()), "one");
    held_back->ring();  // the rest of the body goes while the reader rests
    // Taken after the gate is rung, so "two" has the full 300 ms to come in while the reader
    // rests.
    const auto deadline = std::chrono::steady_clock::now() + 300ms;
    Result<bool> readable = co_await stream->rest_until(deadline, timer);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline) << "the rest ended as the bytes came";
    EXPECT_TRUE(readable);
    std::string rest;
    // The pieces are joined, since how the bytes are cut up isn't fixed; just the text counts. The
    // loop ends at the end of the body or at an error.
    for (auto piece = co_await stream->next(); piece && *piece; piece = co_await stream->next()) rest += **piece;
    EXPECT_EQ(rest, "two");
  }());
}

// Lists the headers that arrived in the order of this table and in its spelling, whatever case the
// request used: "x-api-key" is shown as X-Api-Key. Missing ones are left out, so a request
// stripped of its credentials gives "X-Trace=t;".
asio::awaitable<ServerResponse> show_credentials(ServerRequest request) {
  std::string text;
  for (const char* name : {"Authorization", "X-Api-Key", "X-Vendor-Token", "X-Trace"})
    if (auto value = request.headers.find(name)) text += std::string(name) + "=" + std::string(*value) + ";";
  co_return ServerResponse::text(200, text);
}

// The body is left empty, so a test that gets the redirect itself back expects "" for its text.
ServerResponse redirect_response(int status, std::string location) {
  ServerResponse response = ServerResponse::text(status, "");
  response.headers.add("Location", std::move(location));
  return response;
}

Handler redirect_to(int status, std::string location) {
  // Both values are captured by copy, and each call hands on a copy of the location, so the route
  // can be asked any number of times.
  return [status, location](ServerRequest) -> asio::awaitable<ServerResponse> {
    co_return redirect_response(status, location);
  };
}

TEST_F(Loopback, RedirectsKeepCredentialsWithinTheirOrigin) {
  Router other_router;
  other_router.add("GET", "/show", show_credentials);
  Server& other = serve(std::move(other_router));
  Router router;
  router.add("GET", "/show", show_credentials);
  router.add("GET", "/home", redirect_to(307, "/show"));
  router.add("GET", "/away", redirect_to(302, url(other, "/show")));
  Server& server = serve(std::move(router));
  Client client = make_client();

  auto with_credentials = [&](const char* path, RedirectPolicy policy) {
    Request request = get(url(server, path));
    request.headers.add("Authorization", "Bearer k");
    request.headers.add("x-api-key", "k");
    // The client can't know that this name is a credential, so the flag says so. Authorization and
    // x-api-key are dropped on the way to another origin without it, while the unmarked X-Trace
    // goes along.
    request.headers.add("X-Vendor-Token", "v", /*sensitive=*/true);
    request.headers.add("X-Trace", "t");
    request.redirects = policy;
    return request;
  };

  const std::string all_credentials = "Authorization=Bearer k;X-Api-Key=k;X-Vendor-Token=v;X-Trace=t;";
  struct Row {
    const char* path;
    RedirectPolicy policy;
    int status;
    std::string body;
    std::string final_url;
  };
  for (const Row& row : std::vector<Row>{
           {"/home", RedirectPolicy::up_to(5), 200, all_credentials, url(server, "/show")},
           {"/away", RedirectPolicy::up_to(5), 200, "X-Trace=t;", url(other, "/show")},
           {"/home", RedirectPolicy::within_origin(5), 200, all_credentials, url(server, "/show")},
           // Another origin isn't asked at all: the redirect itself comes back.
           {"/away", RedirectPolicy::within_origin(5), 302, "", url(server, "/away")},
       }) {
    auto response = run(client.fetch(with_credentials(row.path, row.policy)));
    ASSERT_TRUE(response) << row.path << ": " << response.error().full_text();
    EXPECT_EQ(response->status, row.status) << row.path;
    EXPECT_EQ(response->body, row.body) << row.path;
    // The URL reported is that of the answer: the target after a followed redirect, but /away
    // itself when within_origin refuses to leave.
    EXPECT_EQ(response->url, row.final_url) << row.path;
  }
}

TEST_F(Loopback, RedirectPolicyAndCap) {
  Router router;
  router.add_prefix("GET", "/loop/", [](ServerRequest request) -> asio::awaitable<ServerResponse> {
    // "/loop/" is 6 characters long, so what follows is the number of redirects still to come:
    // /loop/2 leads to /loop/1, then to /loop/0, which answers "done".
    int left = std::stoi(request.path.substr(6));
    if (left == 0) co_return ServerResponse::text(200, "done");
    co_return redirect_response(302, "/loop/" + std::to_string(left - 1));
  });
  Server& server = serve(std::move(router));

  struct Row {
    const char* path;
    std::optional<RedirectPolicy> per_request;
    RedirectPolicy per_client;
    int status;  // 0: too many redirects
  };
  // /loop/n takes n redirects to finish, so up_to(3) reaches the end of /loop/3 and fails on
  // /loop/4. none() is no limit to run into: it returns the 302 as the response. A request without
  // a policy takes the client's, and one that has a policy overrides it, as the last row shows in
  // the strict direction.
  for (const Row& row : std::vector<Row>{
           {"/loop/2", std::nullopt, RedirectPolicy::none(), 302},
           {"/loop/3", RedirectPolicy::up_to(3), RedirectPolicy::none(), 200},
           {"/loop/4", RedirectPolicy::up_to(3), RedirectPolicy::none(), 0},
           {"/loop/1", std::nullopt, RedirectPolicy::up_to(1), 200},
           {"/loop/2", std::nullopt, RedirectPolicy::up_to(1), 0},
           {"/loop/2", RedirectPolicy::none(), RedirectPolicy::up_to(10), 302},
       }) {
    ClientOptions options;
    options.redirects = row.per_client;
    Client client = make_client(options);
    Request request = get(url(server, row.path));
    request.redirects = row.per_request;
    auto response = run(client.fetch(request));
    if (row.status == 0) {
      ASSERT_FALSE(response) << row.path;
      EXPECT_EQ(error_kind(response.error()), ErrorKind::too_many_redirects) << row.path;
    } else {
      ASSERT_TRUE(response) << row.path << ": " << response.error().full_text();
      EXPECT_EQ(response->status, row.status) << row.path;
      // A redirect that isn't followed comes back with its Location, so the caller can act on it;
      // the final 200 has none.
      EXPECT_EQ(response->headers.contains("Location"), row.status == 302) << row.path;
    }
  }
}

TEST_F(Loopback, AddressCheckSeesTheAddressAndMayRefuse) {
  Router router;
  router.add("GET", "/show", show_credentials);
  Server& server = serve(std::move(router));

  std::mutex mutex;
  std::vector<std::string> seen;
  auto check = [&](bool allow) {
    // `allow` is captured by copy because the parameter is gone when check returns, while the
    // lambda runs later. The list and the mutex belong to the test and are captured by reference.
    return [&, allow](const boost::asio::ip::address& address) -> Result<void> {
      std::lock_guard lock(mutex);
      // Noted before the decision, so refused addresses are in the list too.
      seen.push_back(address.to_string());
      if (!allow && address.is_loopback()) return fail("loopback is off limits");
      return ok();
    };
  };
  auto expect_refused = [](const Result<Response>& response) {
    ASSERT_FALSE(response);
    EXPECT_EQ(error_kind(response.error()), ErrorKind::address_refused);
    // The text is the client's own sentence followed by the reason the check gave, so that reason
    // must reach the caller unchanged.
    EXPECT_EQ(response.error().full_text(), "the address check refused the connection: loopback is off limits");
  };

  // A request with a check of its own is not served over a connection that
  // an earlier, unchecked request left open.
  Client plain = make_client();
  ASSERT_TRUE(run(plain.fetch(get(url(server, "/show")))));
  Request checked = get(url(server, "/show"));
  checked.address_check = check(false);
  expect_refused(run(plain.fetch(checked)));

  ClientOptions options;
  options.address_check = check(false);
  Client guarded = make_client(options);
  expect_refused(run(guarded.fetch(get(url(server, "/show")))));
  Request allowed = get(url(server, "/show"));
  // The request's check replaces the client's rather than adding to it: the client's would refuse
  // this address.
  allowed.address_check = check(true);
  auto response = run(guarded.fetch(allowed));
  ASSERT_TRUE(response) << response.error().full_text();

  // One entry each for `checked`, the refused fetch of `guarded`, and `allowed`. The fetch by
  // `plain` had no check, and a client's check run beside the request's would have added a fourth.
  EXPECT_EQ(seen, (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1"}));
}

// Transfers run on the context of the coroutine that awaits them. A context
// torn down with one still running takes it along (the waiter is gone with
// it); the client goes on serving other contexts and is dropped safely after.
TEST_F(Loopback, AClientServesSeveralContextsAndOutlivesThem) {
  Router router;
  router.add("GET", "/hi",
             [](ServerRequest) -> asio::awaitable<ServerResponse> { co_return ServerResponse::text(200, "hi"); });
  router.add("GET", "/stalled", stalled());
  Server& server = serve(std::move(router));
  Client shared = make_client();
  // Kept in an optional so that it can be destroyed at a chosen point, after the context its
  // transfer ran on.
  std::optional<Client> only_there = make_client();
  {
    asio::io_context context;
    auto reply = async::block_on(context, shared.fetch(get(url(server, "/hi"))));
    ASSERT_TRUE(reply) << reply.error().full_text();
    EXPECT_EQ(reply->body, "hi");
    // The lambda has a name because its coroutine reaches the captures through the lambda object,
    // which must still exist while run_for drives the coroutine.
    auto stalled_fetch = [&]() -> asio::awaitable<void> { co_await only_there->fetch(get(url(server, "/stalled"))); };
    asio::co_spawn(context, stalled_fetch(), asio::detached);
    // Long enough for the request to go out and stall. The block then ends with the coroutine
    // still suspended, and the context's destructor destroys it.
    context.run_for(100ms);
  }
  only_there.reset();
  auto reply = run(shared.fetch(get(url(server, "/hi"))));
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->body, "hi");
}

TEST_F(Loopback, ClosedPortIsAConnectError) {
  std::uint16_t port = 0;
  {
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
    // The system picked this port as a free one, and the acceptor closes at the end of the block,
    // so a connection to it should find no listener.
    port = probe.local_endpoint().port();
  }
  Client client = make_client();
  auto response = run(client.fetch(get("http://127.0.0.1:" + std::to_string(port) + "/")));
  ASSERT_FALSE(response);
  EXPECT_EQ(error_kind(response.error()), ErrorKind::connect);
}

// A bare socket that writes `reply` in one write, whatever it's asked, to the
// one client it accepts; the thread is joined once that client is done.
struct OneReplyServer {
  std::string url;
  // Has to be joined before the struct goes away: destroying a std::thread that is still joinable
  // ends the program.
  std::thread thread;
};

OneReplyServer serve_one_reply(asio::io_context& context, std::string reply) {
  // Bound and listening before the thread starts, so the client can connect as soon as it has the
  // URL; the connection waits in the queue until accept takes it. The context is never run, since
  // the calls here block, but it must outlive the acceptor.
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  std::thread thread([acceptor = std::move(acceptor), reply = std::move(reply)]() mutable {
    boost::system::error_code ec;
    asio::ip::tcp::socket socket = acceptor.accept(ec);
    if (ec) return;
    asio::streambuf request;
    // The request is read before the reply goes out, because closing a socket with unread input
    // can reset the connection and cost the client the reply.
    asio::read_until(socket, request, "\r\n\r\n", ec);
    asio::write(socket, asio::buffer(reply), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  });
  return {std::move(url), std::move(thread)};
}

// A bare server that answers the requests of each connection it accepts
// with their paths, and closes a connection after `per_connection`
// answers without saying so (no "Connection: close"): the client keeps it
// and finds it closed on its next request. Serves `connections` in turn.
struct ClosingServer {
  std::string url;
  std::thread thread;
};

ClosingServer serve_closing(asio::io_context& context, int connections, int per_connection) {
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  std::thread thread([acceptor = std::move(acceptor), connections, per_connection]() mutable {
    for (int c = 0; c < connections; ++c) {
      boost::system::error_code ec;
      asio::ip::tcp::socket socket = acceptor.accept(ec);
      if (ec) return;
      asio::streambuf request;
      for (int r = 0; r < per_connection; ++r) {
        // read_until may take in more than the head; what it returns is the length up to and
        // including the blank line. Just that much is consumed below, and the rest stays in the
        // buffer for the next round.
        const std::size_t head = asio::read_until(socket, request, "\r\n\r\n", ec);
        if (ec) break;
        std::string line(asio::buffers_begin(request.data()), asio::buffers_begin(request.data()) + head);
        request.consume(head);
        // "GET " takes 4 characters. In "GET /a HTTP/1.1" the next space is at 6, so 6 - 4 = 2
        // characters are taken: "/a".
        const std::string path = line.substr(4, line.find(' ', 4) - 4);
        // The connection's number, counted from 0, lets the test see which connection served a
        // request.
        const std::string body = path + " on " + std::to_string(c);
        // The text is a temporary that lives to the end of this statement, and the write blocks,
        // so it is done with it by then.
        asio::write(
            socket,
            asio::buffer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body), ec);
      }
      socket.close(ec);
    }
  });
  return {std::move(url), std::move(thread)};
}

// Between its requests a kept connection is still the client's to watch;
// one the server closed meanwhile gives way to a new connection (whose socket
// may well get the old one's number), and the context's work ends with the
// requests although the client keeps a connection open.
TEST_F(Loopback, KeptConnectionsServeTheirNextRequestsOrMakeWayForNewOnes) {
  asio::io_context listening;
  // Three connections of two answers each, for five requests: /a and /b use up the first, /c and
  // /d the second, and /e leaves the third open and waiting for another head.
  ClosingServer server = serve_closing(listening, 3, 2);
  Client client = make_client();
  {
    asio::io_context context;
    for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
             {"/a", "/a on 0"}, {"/b", "/b on 0"}, {"/c", "/c on 1"}, {"/d", "/d on 1"}, {"/e", "/e on 2"}}) {
      auto reply = async::block_on(context, client.fetch(get(server.url + path)));
      ASSERT_TRUE(reply) << path << ": " << reply.error().full_text();
      EXPECT_EQ(reply->body, expected);
      // Nothing waits on the kept connection: the context runs out of work.
      context.restart();
      // block_on may leave the context stopped, hence the restart before this. With work left,
      // run_for would use up its 200 ms and stopped() would be false; without any it returns at
      // once.
      context.run_for(200ms);
      EXPECT_TRUE(context.stopped()) << "work was left after " << path;
    }
  }  // the context's end closes the last connection, which ends the server
  server.thread.join();
}

// A header past what the client takes is named as such, not as a lack of
// memory.
TEST_F(Loopback, AnOversizedHeaderIsSaidToBeTooLarge) {
  asio::io_context context;
  // The big header is 204800 bytes of an otherwise complete reply, so its size is the one reason
  // to fail. The client may hang up before taking it all in; the server ignores its write error
  // and its thread still ends.
  OneReplyServer server = serve_one_reply(
      context, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\nContent-Length: 4\r\n\r\nbody");
  Client client = make_client();
  auto response = run(client.fetch(get(server.url)));
  // Joined before the first ASSERT, which leaves the test at once when it fails.
  server.thread.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().full_text(), "transfer failed: the response's header was too large");
}

// The first bytes of a body reach the reader on their own though more came
// with them (a server sending its events one by one would otherwise have the
// first wait behind the rest), and what the reader finds waiting after that
// comes joined, up to the client's read size: the four chunks after the first
// come in fewer pieces (how many depends on how the kernel and a loaded
// machine hand the bytes over, so the count isn't fixed).
TEST_F(Loopback, TheFirstBodyBytesReachTheReaderAlone) {
  const std::string block(20 * 1024, 'b');
  // Chunk sizes are hexadecimal: 5 and 6 for the two words, and 5000 is 20480, the length of
  // `block`. The whole reply goes out in one write, so "first" doesn't come alone by the server's
  // doing.
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n6\r\nsecond\r\n";
  for (int i = 0; i < 3; ++i) reply += "5000\r\n" + block + "\r\n";
  reply += "0\r\n\r\n";
  asio::io_context context;
  OneReplyServer server = serve_one_reply(context, std::move(reply));
  ClientOptions options;
  // More than the 61446 bytes that follow "first" (6 + 3 * 20480), so the read size doesn't force
  // them apart.
  options.read_size = 256 * 1024;
  Client client = make_client(options);

  run([&]() -> asio::awaitable<void> {
    auto stream = co_await client.open(get(server.url));
    if (!stream) {
      ADD_FAILURE() << stream.error().full_text();
      co_return;
    }
    EXPECT_EQ(describe(co_await stream->next()), "first");
    std::string rest;
    int pieces = 0;
    for (;;) {
      const auto piece = co_await stream->next();
      if (!piece || !*piece) {
        EXPECT_EQ(describe(piece), "<end>");
        break;
      }
      rest += **piece;
      ++pieces;
    }
    EXPECT_EQ(rest, "second" + block + block + block);
    // Four chunks follow the first, so fewer than four pieces means that some were joined.
    EXPECT_LT(pieces, 4);
  }());
  server.thread.join();
}

}  // namespace
}  // namespace zqv::http::testing

namespace zqv::http::testing {
namespace {

// A client with a cookie jar sends back what sites set; one without doesn't.
TEST_F(Loopback, CookieJarIsTheClientsOwn) {
  Router router;
  router.add("GET", "/set", [](ServerRequest) -> asio::awaitable<ServerResponse> {
    ServerResponse response = ServerResponse::text(200, "set");
    response.headers.add("Set-Cookie", "session=abc; Path=/");
    co_return response;
  });
  router.add("GET", "/show", [](ServerRequest request) -> asio::awaitable<ServerResponse> {
    // "none" stands for a request without a Cookie header.
    co_return ServerResponse::text(200, std::string(request.headers.find("Cookie").value_or("none")));
  });
  Server& server = serve(std::move(router));
  // Each round makes a client of its own, so a cookie kept in the first round can't turn up in the
  // second, though the server is the same.
  for (const bool jar : {true, false}) {
    ClientOptions options;
    options.cookie_jar = jar;
    Client client = make_client(options);
    ASSERT_TRUE(run(client.fetch(get(url(server, "/set")))));
    auto shown = run(client.fetch(get(url(server, "/show"))));
    ASSERT_TRUE(shown);
    // Just the name and value go back; "Path=/" tells the client where to send the cookie and
    // isn't part of it.
    EXPECT_EQ(shown->body, jar ? "session=abc" : "none");
  }
}

}  // namespace
}  // namespace zqv::http::testing
