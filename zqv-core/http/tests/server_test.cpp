// The loopback server: answers, connection reuse and stopping.

#include <array>
#include <atomic>
#include <stdexcept>

#include "zqv-core/http/tests/loopback_fixture.hpp"

namespace zqv::http::testing {
namespace {

using asio::ip::tcp;

// Sends requests over loopback to servers started by the fixture and checks what the client sees,
// including when a server stops or a client leaves midway. Each test fills a router, passes it to
// serve and drives the client side with run, which blocks until that coroutine ends. Gates hold a
// streamed reply after its first piece, so a test can act while the reply is known to be half
// sent. Work that must overlap the main coroutine is spawned detached and reports through an
// atomic flag, which eventually polls from the test thread.
TEST_F(Loopback, ServerAnswers) {
  Router router;
  router.add("POST", "/upload", [](ServerRequest request) -> asio::awaitable<ServerResponse> {
    co_return ServerResponse::text(200, "got " + std::to_string(request.body.size()));
  });
  router.add("GET", "/fail", [](ServerRequest) -> asio::awaitable<ServerResponse> {
    throw std::runtime_error("boom");
    // Never reached, but a co_return is what makes the lambda a coroutine. Without it the
    // exception would leave the call itself and not the awaited task.
    co_return ServerResponse{};
  });
  ServerOptions options;
  // The limit is inclusive: the row with 16 bytes is answered, the one with 17 gets 413.
  options.body_limit = 16;
  Server& server = serve(std::move(router), options);
  Client client = make_client();

  struct Row {
    const char* method;
    const char* path;
    std::string body;
    int status;
    const char* answer;
  };
  // The last row shows that the text of a handler's exception stays out of the reply.
  for (const Row& row : std::vector<Row>{
           {"POST", "/upload", std::string(16, 'x'), 200, "got 16"},
           {"POST", "/upload", std::string(17, 'x'), 413, "Failed to buffer the request body: length limit exceeded"},
           {"GET", "/upload", "", 405, "Method Not Allowed"},
           {"GET", "/nothing", "", 404, "Not Found"},
           {"GET", "/fail", "", 500, "Internal Server Error"},
       }) {
    Request request = get(url(server, row.path));
    request.method = row.method;
    request.body = row.body;
    auto response = run(client.fetch(request));
    ASSERT_TRUE(response) << row.path << ": " << response.error().full_text();
    EXPECT_EQ(response->status, row.status) << row.method << " " << row.path;
    EXPECT_EQ(response->body, row.answer) << row.method << " " << row.path;
  }
}

TEST_F(Loopback, PipelinedRequestsShareOneConnection) {
  Router router;
  router.add_prefix("GET", "/", [](ServerRequest request) -> asio::awaitable<ServerResponse> {
    co_return ServerResponse::text(200, request.path.substr(1));
  });
  Server& server = serve(std::move(router));

  // The closure is a temporary, but it lives until the end of this statement, and run returns only
  // when the coroutine is done, so the captured references hold.
  std::string received = run([&]() -> asio::awaitable<std::string> {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::address_v4::loopback(), server.port()}, asio::use_awaitable);
    // Both requests leave in one write, before any answer is read, so the second may already wait
    // in the server's buffer while the first is handled.
    std::string requests = "GET /A HTTP/1.1\r\nHost: x\r\n\r\nGET /B HTTP/1.1\r\nHost: x\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(requests), asio::use_awaitable);
    std::string text;
    std::array<char, 4096> buffer;
    // Answers may arrive in fragments or together, so the text is gathered until the second body
    // follows its blank line. The first answer ends in A and can't end the loop early.
    while (!text.ends_with("\r\n\r\nB")) {
      // The read races a timer, so a missing answer can't hang the test: index 1 means the timer
      // won. A read error comes back as a value and ends the loop with the text so far.
      auto read =
          co_await (socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable)) || sleep(5s));
      if (read.index() == 1) break;
      auto [ec, n] = std::get<0>(read);
      if (ec) break;
      text.append(buffer.data(), n);
    }
    co_return text;
  }());

  auto first = received.find("\r\n\r\nA");
  auto second = received.find("\r\n\r\nB");
  ASSERT_NE(first, std::string::npos) << received;
  ASSERT_NE(second, std::string::npos) << received;
  // HTTP/1.1 answers must come in the order of the requests.
  EXPECT_LT(first, second);
  EXPECT_EQ(received.find("Connection: close"), std::string::npos) << received;
}

// A piece longer than the socket takes at once goes out over several sends.
TEST_F(Loopback, AStreamedPieceLongerThanTheSocketBufferArrivesIntact) {
  std::string long_piece(6 * 1024 * 1024, '\0');
  // Neighbouring bytes differ (a, p, e, ...) and the pattern repeats every 26 bytes, so lost,
  // doubled or shifted data shows up unless it is off by a multiple of 26, and then a changed
  // length gives it away.
  for (std::size_t i = 0; i < long_piece.size(); ++i) long_piece[i] = static_cast<char>('a' + (i * 7919) % 26);
  Router router;
  router.add("GET", "/long", streaming({"head ", long_piece, " tail"}));
  Server& server = serve(std::move(router));
  Client client = make_client();
  auto response = run(client.fetch(get(url(server, "/long"))));
  ASSERT_TRUE(response) << response.error().full_text();
  EXPECT_EQ(response->status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of text.
  EXPECT_TRUE(response->body == "head " + long_piece + " tail") << response->body.size();
}

// Opens a stream whose first piece is "a" and reads that piece.
asio::awaitable<std::optional<ResponseStream>> open_past_first(Client& client, Request request) {
  auto stream = co_await client.open(std::move(request));
  if (!stream) {
    // The ASSERT macros use a plain return, which a coroutine can't contain, so the failure is
    // recorded here and the caller checks for the empty result.
    ADD_FAILURE() << stream.error().full_text();
    co_return std::nullopt;
  }
  EXPECT_EQ(describe(co_await stream->next()), "a");
  co_return std::move(*stream);
}

TEST_F(Loopback, StopLetsRepliesInProgressFinish) {
  auto held_back = gate();
  Router router;
  router.add("GET", "/slow", streaming({"a", "b"}, held_back));
  Server& server = serve(std::move(router));
  Client client = make_client();
  std::atomic<bool> stopped = false;

  run([&]() -> asio::awaitable<void> {
    auto stream = co_await open_past_first(client, get(url(server, "/slow")));
    if (!stream) co_return;
    // The stop waits for the open reply, so it has to run beside this coroutine. Awaited here, it
    // would keep the gate from being rung until the 10 seconds were up.
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> {
          co_await server.stop(10s);
          stopped = true;
        },
        asio::detached);
    // Gives the stop time to begin; it can't be finished, as the second piece is still held back.
    co_await sleep(100ms);
    EXPECT_FALSE(stopped);

    // A fresh client has no open connection to reuse, so it must connect, and a stopping server no
    // longer accepts.
    Client newcomer = make_client();
    auto refused = co_await newcomer.fetch(get(url(server, "/slow")));
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(error_kind(refused.error()), ErrorKind::connect);
    }

    held_back->ring();
    EXPECT_EQ(describe(co_await stream->next()), "b");
    EXPECT_EQ(describe(co_await stream->next()), "<end>");
  }());
  // The stop may end a little after the client has read the end of the stream, so the flag is
  // polled.
  EXPECT_TRUE(eventually([&] { return stopped.load(); }));
}

TEST_F(Loopback, StopCutsWhatOutlastsTheGrace) {
  Router router;
  // The test never rings this gate; teardown does, which lets the producer finish.
  router.add("GET", "/endless", streaming({"a", "never"}, gate()));
  router.add("GET", "/stuck", stalled());
  Server& server = serve(std::move(router));
  Client client = make_client();
  std::atomic<bool> stuck_failed = false;

  run([&]() -> asio::awaitable<void> {
    auto stream = co_await open_past_first(client, get(url(server, "/endless")));
    if (!stream) co_return;
    // This fetch gets no answer until the server cuts it, so it is spawned and not awaited in
    // line.
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> {
          auto response = co_await client.fetch(get(url(server, "/stuck")));
          stuck_failed = !response;
        },
        asio::detached);
    // Lets the second request reach its handler, so that the stop meets one reply half sent and
    // one not yet begun.
    co_await sleep(100ms);

    co_await server.stop(100ms);
    // A cut must show as an error and not as the end of the stream, or a truncated reply would
    // pass for a whole one.
    auto broken = co_await stream->next();
    EXPECT_FALSE(broken) << describe(broken);
  }());
  EXPECT_TRUE(eventually([&] { return stuck_failed.load(); }));
}

// A writer busy with something other than writing (waiting on an upstream,
// say) still learns at once that the client of its streamed reply left.
TEST_F(Loopback, AWriterWaitingOnSomethingElseLearnsTheClientLeft) {
  // Shared, because the handler and the producer both hold the flag and may outlast the test
  // body's use of it.
  auto left = std::make_shared<std::atomic<bool>>(false);
  Router router;
  router.add("GET", "/watched", [left](ServerRequest) -> asio::awaitable<ServerResponse> {
    auto executor = co_await asio::this_coro::executor;
    Pipe pipe = make_pipe(executor);
    // Takes the writer and the flag as parameters, which are kept in the coroutine's own frame.
    // Captures would live in this closure, which is gone once the handler returns.
    auto producer = [](PipeWriter writer, std::shared_ptr<std::atomic<bool>> left) -> asio::awaitable<void> {
      if (!co_await writer.write("a")) co_return;
      *left = co_await writer.reader_gone();
    };
    asio::co_spawn(executor, producer(std::move(pipe.writer), left), asio::detached);
    co_return ServerResponse::streamed(200, std::move(pipe.reader), "text/plain");
  });
  Server& server = serve(std::move(router));
  Client client = make_client();

  run([&]() -> asio::awaitable<void> {
    // The stream belongs to this coroutine: while it is held the flag must stay false, and its
    // destruction at the end is the client's leaving that the producer waits for.
    auto stream = co_await open_past_first(client, get(url(server, "/watched")));
    co_await sleep(100ms);
    EXPECT_FALSE(*left);
  }());
  EXPECT_TRUE(eventually([&] { return left->load(); }));
}

}  // namespace
}  // namespace zqv::http::testing
