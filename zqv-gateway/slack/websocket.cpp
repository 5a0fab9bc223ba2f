/*
 * Opens WebSocket client connections, over plain TCP or TLS, and hides the Beast stream behind the
 * WebSocket interface. websocket_connector stores the options in a function, and each call of it
 * runs connect: check the address, resolve the host, open TCP, do the TLS handshake for "wss",
 * then the HTTP upgrade. That order is fixed because each handshake travels over the layer below
 * it. Failures come back as a Result with a message; on success the caller owns the socket.
 */
#include "zqv-gateway/slack/websocket.hpp"

// GCC 12 misreads the coroutine frame's own operator delete after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "zqv-core/url/url.hpp"

namespace zqv::gateway::slack {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Set as the read limit in upgrade, so a message over 16,777,216 bytes makes async_read fail and
// ends read_frames instead of growing its buffer.
constexpr std::size_t kLargestMessage = 16 * 1024 * 1024;
// Makes an awaited operation return its error code first in a tuple instead of throwing, so
// network failures are handled as ordinary values.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool is_loopback(const url::Host& host) {
  if (const auto* v4 = std::get_if<url::Ipv4>(&host)) return (v4->value >> 24) == 127;
  if (const auto* v6 = std::get_if<url::Ipv6>(&host)) return *v6 == url::Ipv6{{0, 0, 0, 0, 0, 0, 0, 1}};
  if (const auto* domain = std::get_if<url::Domain>(&host)) return domain->name == "localhost";
  return false;
}

template <class Stream>
class BeastSocket final : public WebSocket {
 public:
  // The extra arguments build the stream: an executor for the plain socket, an executor and the
  // TLS context for the other.
  template <class... Args>
  explicit BeastSocket(std::shared_ptr<ssl::context> tls, Args&&... args)
      : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

  websocket::stream<Stream>& stream() { return ws_; }

  async::Task<void> read_frames(async::Sender<Frame> frames) override {
    // Beast calls this from inside async_read, so control frames reach the channel in between
    // messages. Their payload is dropped.
    ws_.control_callback([&frames](websocket::frame_type kind, beast::string_view) {
      frames.send(Frame{kind == websocket::frame_type::close ? Frame::Kind::close : Frame::Kind::control, {}});
    });
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await ws_.async_read(buffer, kTuple);
      if (error) break;
      (void)size;
      Frame frame{ws_.got_text() ? Frame::Kind::text : Frame::Kind::binary, beast::buffers_to_string(buffer.data())};
      // async_read appends to the buffer, so without this the next message would begin with the
      // bytes of this one.
      buffer.consume(buffer.size());
      frames.send(std::move(frame));
    }
    // The callback refers to the local channel sender, which is gone once this coroutine ends, so
    // it is removed first.
    ws_.control_callback();
  }

  async::Task<bool> send_text(std::string text) override {
    // Marks the next message as text. The string is taken by value and so stays alive in the
    // coroutine until the write completes.
    ws_.text(true);
    auto [error, size] = co_await ws_.async_write(asio::buffer(text), kTuple);
    (void)size;
    co_return !error;
  }

  async::Task<bool> send_ping() override {
    auto [error] = co_await ws_.async_ping({}, kTuple);
    co_return !error;
  }

  void close() override {
    beast::error_code ignored;
    // Closes the TCP socket directly, with no close frame and no TLS shutdown. The pending read
    // then completes with an error, which is how read_frames leaves its loop.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Must stay declared above ws_, since members are destroyed in reverse order. Null for a plain
  // socket.
  std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
  websocket::stream<Stream> ws_;
};

using PlainSocket = BeastSocket<beast::tcp_stream>;
using TlsSocket = BeastSocket<ssl::stream<beast::tcp_stream>>;

template <class Socket>
async::Task<Result<void>> upgrade(Socket& socket, const std::string& host_header, const std::string& target) {
  auto& ws = socket.stream();
  ws.read_message_max(kLargestMessage);
  // Must be set before the handshake, because the decorator edits the upgrade request as it is
  // built.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set(beast::http::field::user_agent, "quorlin"); }));
  auto [error] = co_await ws.async_handshake(host_header, target, kTuple);
  if (error) co_return fail("the WebSocket upgrade failed: " + error.message());
  co_return Result<void>{};
}

async::Task<Result<std::unique_ptr<WebSocket>>> connect(std::string address, SocketOptions options) {
  if (!socket_address_allowed(address)) co_return fail("not a socket address this client connects to");
  ZQV_CO_TRY(const url::Url parsed, url::parse(address));
  const bool tls = parsed.scheme == "wss";
  // The host is kept in two forms, which can differ only for IPv6: this one serves the resolver
  // and the certificate check, host_header the upgrade request.
  std::string host = std::holds_alternative<url::Ipv6>(parsed.host) ? url::ipv6_text(std::get<url::Ipv6>(parsed.host))
                                                                    : url::host_text(parsed.host);
  const std::uint16_t port = parsed.port.value_or(tls ? 443 : 80);
  std::string host_header = url::host_text(parsed.host);
  if (parsed.port) host_header += ":" + std::to_string(port);
  std::string target = parsed.rest;
  // A fragment is not sent to a server, and a request target needs a leading slash: a rest of
  // "?a=1#b" becomes "/?a=1".
  if (auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");

  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  if (resolve_error) co_return fail("couldn't resolve " + host + ": " + resolve_error.message());

  if (!tls) {
    auto socket = std::make_unique<PlainSocket>(nullptr, executor);
    auto [connect_error, endpoint] =
        co_await beast::get_lowest_layer(socket->stream()).async_connect(endpoints, kTuple);
    (void)endpoint;
    if (connect_error) co_return fail("couldn't connect: " + connect_error.message());
    ZQV_CO_TRY(co_await upgrade(*socket, host_header, target));
    co_return std::unique_ptr<WebSocket>(std::move(socket));
  }

  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_verify_mode(ssl::verify_peer);
  beast::error_code roots_error;
  // A given file replaces the system's roots rather than adding to them.
  if (options.ca_file.empty()) context->set_default_verify_paths(roots_error);
  else context->load_verify_file(options.ca_file, roots_error);
  if (roots_error) co_return fail("couldn't load the trusted roots: " + roots_error.message());
  auto socket = std::make_unique<TlsSocket>(context, executor, *context);
  auto& tls_stream = socket->stream().next_layer();
  // SNI (for names; an address is no server name), and the certificate must name the host.
  if (std::holds_alternative<url::Domain>(parsed.host) &&
      !SSL_set_tlsext_host_name(tls_stream.native_handle(), host.c_str())) {
    co_return fail("couldn't set the TLS server name");
  }
  // Has to be in place before the handshake, which is when the callback runs. It accepts IP
  // addresses as well as names.
  tls_stream.set_verify_callback(ssl::host_name_verification(host));
  auto [connect_error, endpoint] = co_await beast::get_lowest_layer(socket->stream()).async_connect(endpoints, kTuple);
  (void)endpoint;
  if (connect_error) co_return fail("couldn't connect: " + connect_error.message());
  auto [handshake_error] = co_await tls_stream.async_handshake(ssl::stream_base::client, kTuple);
  if (handshake_error) co_return fail("the TLS handshake failed: " + handshake_error.message());
  ZQV_CO_TRY(co_await upgrade(*socket, host_header, target));
  co_return std::unique_ptr<WebSocket>(std::move(socket));
}

}  // namespace

bool socket_address_allowed(std::string_view address) {
  Result<url::Url> parsed = url::parse(address);
  if (!parsed) return false;
  if (parsed->scheme == "wss") return !std::holds_alternative<url::NoHost>(parsed->host);
  return parsed->scheme == "ws" && is_loopback(parsed->host);
}

// Each call copies the options into connect, so a running connection attempt doesn't depend on the
// returned function staying alive.
SocketConnector websocket_connector(SocketOptions options) {
  return [options = std::move(options)](std::string address) { return connect(std::move(address), options); };
}

}  // namespace zqv::gateway::slack
