#include "zqv-core/http/server.hpp"

#include <limits>
#include <mutex>
#include <unordered_map>
#include <variant>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/doorbell.hpp"

namespace zqv::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kLog = "[http] ";
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
const auto kTuple = asio::as_tuple(asio::use_awaitable);

// A write's completion condition that hands the socket all that is left at
// each try. asio's own stops every try at 64 KiB, so a long piece went out
// in many sends, each a turn of the event loop; the kernel takes what fits.
std::size_t whole_buffers(const boost::system::error_code& ec, std::size_t) {
  return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

// The server frames every reply itself.
bool is_framing_header(std::string_view name) {
  return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection") ||
         iequals(name, "Keep-Alive");
}

// Read errors after which there is nobody left to answer.
bool is_disconnect(const boost::system::error_code& ec) {
  return ec == wire::error::end_of_stream || ec == wire::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::bad_descriptor || ec == asio::error::broken_pipe;
}

ServerRequest to_request(wire::request<wire::string_body>&& message) {
  ServerRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  return request;
}

template <class Body>
void fill_head(wire::response<Body>& head, const ServerResponse& response, bool keep_alive) {
  head.version(11);
  head.result(static_cast<unsigned>(response.status));
  for (const Header& h : response.headers) {
    if (is_framing_header(h.name)) continue;
    if (!is_well_formed(h)) {
      zqv::log::write(kLog, "dropped a malformed reply header ({})", h.name);
      continue;
    }
    head.insert(h.name, h.value);
  }
  head.keep_alive(keep_alive);
}

class Connection;

}  // namespace

struct Server::Core : std::enable_shared_from_this<Server::Core> {
  Core(asio::any_io_executor executor_, Router router_, ServerOptions options_)
      : executor(executor_),
        strand(asio::make_strand(executor_)),
        acceptor(strand),
        acceptor6(strand),
        router(std::move(router_)),
        options(options_),
        drained(executor_) {}

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;  // the acceptor's
  tcp::acceptor acceptor;
  tcp::acceptor acceptor6;  // [::1], open only when asked for and free
  const Router router;
  const ServerOptions options;
  std::uint16_t port = 0;

  // Each connection is owned by its own coroutine; the server only keeps
  // track of it, so nothing here outlives the connection's work.
  std::mutex mutex;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections;
  bool stopping = false;
  detail::Doorbell drained;  // rung whenever a connection ends

  std::size_t live() {
    std::lock_guard lock(mutex);
    return connections.size();
  }

  std::vector<std::shared_ptr<Connection>> snapshot() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Connection>> alive;
    for (auto& [key, weak] : connections)
      if (auto connection = weak.lock()) alive.push_back(std::move(connection));
    return alive;
  }

  void close_acceptor() {
    asio::post(strand, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
      self->acceptor6.close(ignored);
    });
  }

  void begin_stop();
  void cut_all();
  void ended(const Connection* connection);
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Server::Core> core)
      : socket_(std::move(socket)), core_(std::move(core)) {}

  asio::any_io_executor executor() { return socket_.get_executor(); }
  asio::cancellation_slot cancellation_slot() { return cancel_.slot(); }

  asio::awaitable<void> run() {
    try {
      co_await serve();
    } catch (const std::exception&) {
      // Cut by the server, or the peer vanished mid-write: nothing to answer.
    }
    close_socket();
    core_->ended(this);
  }

  // Closes an idle connection now, a busy one after its current reply.
  void begin_stop() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (!self->busy_) self->close_socket();
    });
  }

  // Ends the connection now, cancelling its handler.
  void cut() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      self->cancel_.emit(asio::cancellation_type::terminal);
      self->close_socket();
    });
  }

 private:
  asio::awaitable<void> serve() {
    beast::flat_buffer buffer;
    while (!stopping_) {
      busy_ = false;
      wire::request_parser<wire::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(core_->options.body_limit);
      auto [ec, read] = co_await wire::async_read(socket_, buffer, parser, kTuple);
      if (ec) {
        if (ec == wire::error::body_limit)
          co_await reject(413, "Failed to buffer the request body: length limit exceeded");
        else if (!is_disconnect(ec) && parser.is_header_done())
          co_await reject(400, "Failed to buffer the request body: " + ec.message());
        else if (!is_disconnect(ec)) co_await reject(400, "Bad Request");
        co_return;
      }
      busy_ = true;
      auto message = parser.release();
      bool keep_alive = message.keep_alive();
      ServerRequest request = to_request(std::move(message));
      bool head_only = request.method == "HEAD";
      ServerResponse response = co_await respond(std::move(request));
      keep_alive = keep_alive && !stopping_;
      bool sent = response.stream ? co_await write_streamed(response, head_only, keep_alive)
                                  : co_await write_whole(response, head_only, keep_alive);
      if (!sent || !keep_alive) co_return;
    }
  }

  asio::awaitable<ServerResponse> respond(ServerRequest request) {
    Router::Match match = core_->router.match(request.method, request.path);
    if (!match.handler)
      co_return ServerResponse::text(match.status, match.status == 405 ? "Method Not Allowed" : "Not Found");
    std::string failure;
    try {
      co_return co_await (*match.handler)(std::move(request));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!stopping_) zqv::log::write(kLog, "handler failed: {}", failure);
    co_return ServerResponse::text(500, "Internal Server Error");
  }

  asio::awaitable<void> reject(int status, std::string text) {
    ServerResponse response = ServerResponse::text(status, std::move(text));
    co_await write_whole(response, false, false);
  }

  asio::awaitable<bool> write_whole(ServerResponse& response, bool head_only, bool keep_alive) {
    if (head_only) {
      wire::response<wire::empty_body> head;
      fill_head(head, response, keep_alive);
      head.content_length(response.body.size());
      auto [ec, n] = co_await wire::async_write(socket_, head, kTuple);
      co_return !ec;
    }
    wire::response<wire::string_body> whole;
    fill_head(whole, response, keep_alive);
    whole.body() = std::move(response.body);
    whole.prepare_payload();
    auto [ec, n] = co_await wire::async_write(socket_, whole, kTuple);
    co_return !ec;
  }

  // Chunked, one chunk per piece as the source yields it. A source error or
  // a client that went away ends the connection without the last chunk, so
  // the client sees the body break off.
  asio::awaitable<bool> write_streamed(ServerResponse& response, bool head_only, bool keep_alive) {
    using namespace asio::experimental::awaitable_operators;
    std::unique_ptr<BodySource> source = std::move(response.stream);
    wire::response<wire::empty_body> head;
    fill_head(head, response, keep_alive);
    head.chunked(true);
    wire::response_serializer<wire::empty_body> serializer(head);
    auto [ec, n] = co_await wire::async_write_header(socket_, serializer, kTuple);
    if (ec) co_return false;
    if (head_only) co_return true;

    // One watch for the whole body: setting one up per piece costs more
    // than sending a small piece.
    auto outcome = co_await (send_body(*source) || watch_hangup());
    co_return outcome.index() == 0 && std::get<0>(outcome);
  }

  asio::awaitable<bool> send_body(BodySource& source) {
    std::vector<asio::const_buffer> parts;
    for (;;) {
      auto piece = co_await source.next_parts();
      if (!piece) {
        if (!stopping_) zqv::log::write(kLog, "reply body broke off: {}", piece.error().full_text());
        co_return false;
      }
      if (!*piece) {
        auto [end_ec, end_n] = co_await asio::async_write(socket_, wire::make_chunk_last(), kTuple);
        co_return !end_ec;
      }
      if ((*piece)->empty()) continue;  // an empty chunk would end the body
      parts.clear();
      (*piece)->each([&](std::string_view part) { parts.emplace_back(part.data(), part.size()); });
      auto chunk = wire::make_chunk(parts);
      auto [write_ec, written] = co_await asio::async_write(socket_, chunk, whole_buffers, kTuple);
      if (write_ec) co_return false;
    }
  }

  // Completes when the client closes its end while a streamed reply is
  // being sent, so the source is dropped then instead of at the next failed
  // write.
  asio::awaitable<void> watch_hangup() {
    for (;;) {
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kTuple);
      if (ec) co_return;
      char probe = 0;
      boost::system::error_code peek_ec;
      // The wait can complete with nothing to read; a blocking peek would then
      // hold the connection's strand and stall the stream it watches.
      socket_.non_blocking(true, peek_ec);
      std::size_t n = socket_.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, peek_ec);
      if (peek_ec == asio::error::would_block || peek_ec == asio::error::try_again) continue;
      if (peek_ec || n == 0) co_return;
      // A pipelined next request: nothing more to learn before reading it.
      asio::steady_timer forever(socket_.get_executor(), asio::steady_timer::time_point::max());
      co_await forever.async_wait(kTuple);
      co_return;
    }
  }

  void close_socket() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  std::shared_ptr<Server::Core> core_;
  asio::cancellation_signal cancel_;
  bool busy_ = false;      // on the connection's strand only
  bool stopping_ = false;  // on the connection's strand only
};

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection) { co_await connection->run(); }

asio::awaitable<void> accept_loop(std::shared_ptr<Server::Core> core, tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(core->executor), kTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      zqv::log::write(kLog, "accept failed: {}", ec.message());
      asio::steady_timer pause(core->strand, kAcceptRetryDelay);
      co_await pause.async_wait(kTuple);
      continue;
    }
    // Streamed replies are many small writes; none may wait for the
    // client's acknowledgement of the one before.
    boost::system::error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    auto connection = std::make_shared<Connection>(tcp::socket(std::move(socket)), core);
    {
      std::lock_guard lock(core->mutex);
      if (core->stopping) continue;  // the socket closes with the connection object
      core->connections.emplace(connection.get(), connection);
    }
    async::spawn(connection->executor(), serve_connection(connection), {"[http] ", "connection"},
                 connection->cancellation_slot());
  }
}

}  // namespace

void Server::Core::begin_stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  close_acceptor();
  for (auto& connection : snapshot()) connection->begin_stop();
}

void Server::Core::cut_all() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  close_acceptor();
  for (auto& connection : snapshot()) connection->cut();
}

void Server::Core::ended(const Connection* connection) {
  {
    std::lock_guard lock(mutex);
    connections.erase(connection);
  }
  drained.ring();
}

namespace {

// [::1] at `port`, IPv6 only; false (and closed) when that can't be had.
bool listen_ipv6(tcp::acceptor& acceptor, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::address_v6::loopback(), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return true;
  zqv::log::write(kLog, "not listening on [::1]:{}: {}", port, ec.message());
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return false;
}

}  // namespace

Server::Server(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Server::~Server() { core_->cut_all(); }

std::uint16_t Server::port() const { return core_->port; }

Result<std::unique_ptr<Server>> Server::start(asio::any_io_executor executor, Router router, ServerOptions options) {
  auto core = std::make_shared<Core>(executor, std::move(router), options);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  boost::system::error_code ec;
  core->acceptor.open(endpoint.protocol(), ec);
  if (!ec) core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) core->port = core->acceptor.local_endpoint(ec).port();
  if (ec) return fail(fmt::format("couldn't listen on 127.0.0.1:{}: {}", options.port, ec.message()));
  async::spawn(core->strand, accept_loop(core, core->acceptor), {"[http] ", "accept loop"});
  if (options.also_ipv6_loopback && listen_ipv6(core->acceptor6, core->port))
    async::spawn(core->strand, accept_loop(core, core->acceptor6), {"[http] ", "accept loop [::1]"});
  return std::unique_ptr<Server>(new Server(core));
}

asio::awaitable<void> Server::stop(std::chrono::milliseconds grace) {
  using namespace asio::experimental::awaitable_operators;
  std::shared_ptr<Core> core = core_;
  core->begin_stop();
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  deadline.expires_after(grace);
  while (core->live() > 0) {
    auto woke = co_await (core->drained.wait() || deadline.async_wait(kTuple));
    if (woke.index() == 1) break;
  }
  if (core->live() == 0) co_return;
  core->cut_all();
  while (core->live() > 0) co_await core->drained.wait();
}

}  // namespace zqv::http
