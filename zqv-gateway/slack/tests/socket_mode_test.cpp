#include "zqv-gateway/slack/socket_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-gateway/slack/tests/fake_slack_api.hpp"
#include "zqv-gateway/slack/tests/fake_socket.hpp"

namespace zqv::gateway::slack {
namespace {

using namespace std::chrono_literals;
using Scripted = FakeSlackApi::Scripted;
using Script = FakeSocketServer::Script;

const std::string kAuth = R"("user_id":"UBOT","user":"zqv","team_id":"T1")";

std::string describe(const wire::FromGateway& line) {
  if (const auto* status = std::get_if<wire::Status>(&line)) {
    std::string text = status->state == wire::ChannelState::connected    ? "connected"
                       : status->state == wire::ChannelState::connecting ? "connecting"
                                                                         : "error";
    if (status->detail) text += " " + *status->detail;
    if (status->bot) text += " " + *status->bot;
    return text;
  }
  if (const auto* command = std::get_if<wire::CommandMessage>(&line)) return "command " + command->msg_id;
  if (const auto* inbound = std::get_if<wire::Inbound>(&line)) return "inbound " + inbound->msg_id;
  return "other";
}

class SocketModeTest : public http::testing::Loopback {
 protected:
  void SetUp() override {
    server = &serve(api.router());
    api.ok("users.info", R"("user":{"name":"ann"})");
  }
  void TearDown() override {
    if (sockets) sockets->stop();
    Loopback::TearDown();
  }

  void open_sockets(std::vector<Script> scripts) {
    sockets = std::make_unique<FakeSocketServer>(executor(), std::move(scripts));
    api.ok("apps.connections.open", R"("url":")" + sockets->url() + "\"");
  }

  // Every wait is recorded and passes on a virtual clock at once.
  SocketClock virtual_clock() {
    return {[this](std::chrono::nanoseconds wait) -> async::Task<void> {
              co_await async::sleep_for(1ms);
              waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
              clock += wait;
            },
            [this] { return clock; }};
  }

  // Runs socket mode until `done` holds for what it sent, then stops it.
  std::vector<std::string> run_until(std::function<bool(const std::vector<std::string>&)> done, SocketClock time = {}) {
    auto out = async::make_bounded_channel<wire::FromGateway>(kQueueCapacity);
    SocketModeSetup setup{fake_client(*server),
                          std::move(out.sender),
                          websocket_connector(),
                          std::make_shared<const std::set<std::string>>(),
                          nullptr,
                          std::move(time)};
    return run([](SocketModeSetup setup, async::BoundedReceiver<wire::FromGateway> out,
                  std::function<bool(const std::vector<std::string>&)> done) -> async::Task<std::vector<std::string>> {
      async::CancelSource stop;
      std::vector<std::string> lines;
      auto watch = [&]() -> async::Task<void> {
        while (!done(lines)) {
          auto line = co_await async::with_timeout(out.receive(), 20ms);
          if (line && *line) lines.push_back(describe(**line));
        }
        stop.cancel();
      };
      using namespace boost::asio::experimental::awaitable_operators;
      co_await (run_socket_mode(std::move(setup), stop.token()) && watch());
      co_return lines;
    }(std::move(setup), std::move(out.receiver), std::move(done)));
  }

  FakeSlackApi api;
  http::Server* server = nullptr;
  std::unique_ptr<FakeSocketServer> sockets;
  std::vector<std::chrono::milliseconds> waits;
  Clock::time_point clock{};
};

TEST_F(SocketModeTest, EnvelopesAreAcknowledgedBeforeTheyAreHandedOn) {
  api.ok("auth.test", kAuth);
  auto acks = std::make_shared<std::vector<std::string>>();
  auto second_hello = std::make_shared<std::atomic<bool>>(false);
  open_sockets({[acks](ServerSocket& socket, int) -> boost::asio::awaitable<void> {
                  co_await socket.send(R"({"type":"hello"})");
                  co_await socket.send(R"({"type":"hello"})");
                  co_await socket.send("not json");
                  co_await socket.send(R"({"type":7,"envelope_id":"e0"})");
                  co_await socket.send("\x01\x02", /*binary=*/true);
                  co_await socket.send(R"({"type":"slash_commands","envelope_id":"e1","payload":)"
                                       R"({"command":"/zqv","channel_id":"D1","user_id":"U1","trigger_id":"t1"}})");
                  std::optional<std::string> ack = co_await socket.read();
                  acks->push_back(ack.value_or("none"));
                  // Without an id: handed on, not acknowledged.
                  co_await socket.send(R"({"type":"events_api","payload":{"event":{"type":"message","user":"U1",)"
                                       R"("channel":"D1","ts":"5.1","text":"hi"}}})");
                  co_await socket.send(R"({"type":"disconnect","envelope_id":"e2"})");
                  co_await socket.drain();
                },
                [second_hello](ServerSocket& socket, int) -> boost::asio::awaitable<void> {
                  co_await socket.send(R"({"type":"hello"})");
                  *second_hello = true;
                  co_await socket.drain();
                }});
  auto lines = run_until([&](const std::vector<std::string>& lines) {
    return lines.size() >= 4 && *second_hello && sockets->connections() == 2;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"connecting", "connected @zqv", "command t1", "inbound 5.1"}));
  EXPECT_EQ(*acks, (std::vector<std::string>{R"({"envelope_id":"e1"})"}));
  // A connection that got its hello is followed by the next one at once.
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(api.requests("apps.connections.open").at(0).headers.find("authorization"), "Bearer " + kTokens.app);
}

TEST_F(SocketModeTest, FailuresAreReportedOnceAndWaitedOut) {
  api.script(api_path("auth.test"), {{200, R"({"ok":false,"error":"invalid_auth"})"},
                                     {200, R"({"ok":false,"error":"invalid_auth"})"},
                                     {200, R"({"ok":true,)" + kAuth + "}"}});
  open_sockets({[](ServerSocket& socket, int) -> boost::asio::awaitable<void> {
    co_await socket.send(R"({"type":"hello"})");
    co_await socket.drain();
  }});
  api.script(api_path("apps.connections.open"), {{429, "", {{"Retry-After", "7"}}},
                                                 {200, R"({"ok":true,"url":"ws://127.0.0.1:1/closed"})"},
                                                 {200, R"({"ok":true,"url":"ws://example.com/not-loopback"})"},
                                                 {200, R"({"ok":true,"url":")" + sockets->url() + R"("})"}});
  auto lines = run_until(
      [](const std::vector<std::string>& lines) { return !lines.empty() && lines.back().starts_with("connected"); },
      virtual_clock());
  EXPECT_EQ(lines, (std::vector<std::string>{"connecting", "error tokenRejected", "error rateLimited @zqv",
                                             "error offline @zqv", "connected @zqv"}));
  // Token: 300 s each time; the rate limit's own 7 s; then 1 s and 2 s after the failed connects.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{300s, 300s, 7s, 1s, 2s}));
}

TEST_F(SocketModeTest, ASilentConnectionIsPingedAndDroppedOnTheTickAfterNinetySeconds) {
  api.ok("auth.test", kAuth);
  auto pings = std::make_shared<int>(0);
  auto reopened_at = std::make_shared<Clock::duration>();
  open_sockets({[this, pings, reopened_at](ServerSocket& socket, int connection) -> boost::asio::awaitable<void> {
    if (connection > 0) {
      *reopened_at = clock - Clock::time_point{};
      co_await socket.drain();
      co_return;
    }
    // Nothing is read (so no pong goes back) until the client must have given up.
    while (clock < Clock::time_point{} + 120s) co_await async::sleep_for(1ms);
    co_await socket.drain();
    *pings = socket.pings;
  }});
  run_until([this](const std::vector<std::string>&) { return sockets->connections() == 2; }, virtual_clock());
  EXPECT_GE(*pings, 1);
  // Pings at 0, 30, 60 and 90 s; at 120 s more than 90 s have passed: the
  // connection ends, and the next one follows after 1 s.
  ASSERT_GE(waits.size(), 5u);
  EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 5),
            (std::vector<std::chrono::milliseconds>{30s, 30s, 30s, 30s, 1s}));
  EXPECT_EQ(*reopened_at, 121s);
}

TEST(SocketAddresses, OnlyTlsOrThisMachine) {
  const std::vector<std::pair<std::string, bool>> cases = {{"wss://wss-primary.slack.com/link/?ticket=1", true},
                                                           {"ws://127.0.0.1:9/link", true},
                                                           {"ws://localhost:9/", true},
                                                           {"ws://[::1]:9/", true},
                                                           {"ws://127.1:9/", true},
                                                           {"ws://example.com/link", false},
                                                           {"ws://10.0.0.1/", false},
                                                           {"http://127.0.0.1/", false},
                                                           {"not an address", false}};
  for (const auto& [address, allowed] : cases) EXPECT_EQ(socket_address_allowed(address), allowed) << address;
}

// A certificate for "localhost" only, trusted through the test's own CA file.
class SocketTlsTest : public http::testing::Loopback {
 protected:
  void SetUp() override {
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout '" +
        (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  static int remember_server_name(SSL* ssl, int*, void* seen) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    static_cast<std::vector<std::string>*>(seen)->push_back(name ? name : "");
    return SSL_TLSEXT_ERR_OK;
  }

  // Serves `count` connections: TLS, the upgrade, then one message read.
  static boost::asio::awaitable<void> serve_tls(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                                std::shared_ptr<boost::asio::ssl::context> tls, int count,
                                                std::shared_ptr<std::vector<std::string>> received) {
    namespace websocket = beast::websocket;
    using boost::asio::use_awaitable;
    for (int n = 0; n < count; ++n) {
      auto [error, socket] = co_await acceptor->async_accept(boost::asio::as_tuple(use_awaitable));
      if (error) co_return;
      websocket::stream<boost::asio::ssl::stream<beast::tcp_stream>> ws(std::move(socket), *tls);
      auto [handshake] = co_await ws.next_layer().async_handshake(boost::asio::ssl::stream_base::server,
                                                                  boost::asio::as_tuple(use_awaitable));
      if (handshake) continue;
      auto [upgrade] = co_await ws.async_accept(boost::asio::as_tuple(use_awaitable));
      if (upgrade) continue;
      beast::flat_buffer buffer;
      auto [read, size] = co_await ws.async_read(buffer, boost::asio::as_tuple(use_awaitable));
      (void)size;
      if (!read) received->push_back(beast::buffers_to_string(buffer.data()));
    }
  }

  zqv::test::TempDir dir;
};

TEST_F(SocketTlsTest, TheServerMustProveTheNameItWasAskedFor) {
  auto tls = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  tls->use_certificate_chain_file((dir / "cert.pem").string());
  tls->use_private_key_file((dir / "key.pem").string(), boost::asio::ssl::context::pem);
  std::vector<std::string> names;
  SSL_CTX_set_tlsext_servername_callback(tls->native_handle(), remember_server_name);
  SSL_CTX_set_tlsext_servername_arg(tls->native_handle(), &names);
  auto acceptor = std::make_shared<boost::asio::ip::tcp::acceptor>(
      executor(), boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string port = std::to_string(acceptor->local_endpoint().port());
  auto received = std::make_shared<std::vector<std::string>>();
  boost::asio::co_spawn(executor(), serve_tls(acceptor, tls, 3, received), boost::asio::detached);

  const struct {
    std::string address;
    std::string ca_file;
    bool connects;
  } cases[] = {
      {"wss://localhost:" + port + "/link", (dir / "cert.pem").string(), true},
      {"wss://127.0.0.1:" + port + "/link", (dir / "cert.pem").string(), false},  // not the certificate's name
      {"wss://localhost:" + port + "/link", "", false},                           // the system's roots don't know it
  };
  for (const auto& c : cases) {
    const bool connected = run([](std::string address, std::string ca_file) -> async::Task<bool> {
      SocketConnector connect = websocket_connector({ca_file});
      Result<std::unique_ptr<WebSocket>> socket = co_await connect(address);
      if (!socket) co_return false;
      const bool sent = co_await (*socket)->send_text("over tls");
      co_return sent;
    }(c.address, c.ca_file));
    EXPECT_EQ(connected, c.connects) << c.address << " " << c.ca_file;
  }
  EXPECT_TRUE(http::testing::Loopback::eventually([&] { return received->size() == 1; }));
  EXPECT_EQ(*received, std::vector<std::string>{"over tls"});
  // The name goes out as SNI; an address never does.
  EXPECT_EQ(names.front(), "localhost");
  EXPECT_EQ(std::count(names.begin(), names.end(), "127.0.0.1"), 0);
  boost::asio::post(executor(), [acceptor] { acceptor->close(); });
}

}  // namespace
}  // namespace zqv::gateway::slack
