#pragma once
// A socket-mode endpoint on loopback for the Slack tests: every WebSocket
// connection it accepts runs the next script of the test (the last one
// repeats). Scripts talk Beast directly.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace zqv::gateway::slack {

namespace beast = boost::beast;

class ServerSocket {
 public:
  explicit ServerSocket(boost::asio::ip::tcp::socket socket) : ws_(std::move(socket)) {
    ws_.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
      if (kind == beast::websocket::frame_type::ping) ++pings;
    });
  }
  boost::asio::awaitable<bool> accept() {
    auto [error] = co_await ws_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !error;
  }
  boost::asio::awaitable<void> send(std::string text, bool binary = false) {
    ws_.text(!binary);
    auto [error, size] =
        co_await ws_.async_write(boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)error;
    (void)size;
  }
  // The next message; none once the client closed or dropped the connection.
  boost::asio::awaitable<std::optional<std::string>> read() {
    beast::flat_buffer buffer;
    auto [error, size] = co_await ws_.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)size;
    if (error) co_return std::nullopt;
    co_return beast::buffers_to_string(buffer.data());
  }
  // Reads until the end.
  boost::asio::awaitable<void> drain() {
    for (;;) {
      std::optional<std::string> message = co_await read();
      if (!message) break;
    }
  }
  boost::asio::awaitable<void> close() {
    auto [error] = co_await ws_.async_close(beast::websocket::close_code::going_away,
                                            boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)error;
  }

  int pings = 0;

 private:
  beast::websocket::stream<beast::tcp_stream> ws_;
};

class FakeSocketServer {
 public:
  using Script = std::function<boost::asio::awaitable<void>(ServerSocket&, int connection)>;

  FakeSocketServer(boost::asio::any_io_executor executor, std::vector<Script> scripts)
      : acceptor_(std::make_shared<boost::asio::ip::tcp::acceptor>(
            executor, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))),
        scripts_(std::move(scripts)) {
    boost::asio::co_spawn(executor, accept_loop(acceptor_, scripts_, connections_), boost::asio::detached);
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_->local_endpoint().port()) + "/link"; }
  int connections() const { return *connections_; }

  // Stops accepting (on the acceptor's executor).
  void stop() {
    boost::asio::post(acceptor_->get_executor(), [acceptor = acceptor_] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
  }

 private:
  static boost::asio::awaitable<void> serve(std::shared_ptr<ServerSocket> socket, Script script, int connection) {
    const bool accepted = co_await socket->accept();
    if (accepted) co_await script(*socket, connection);
  }

  static boost::asio::awaitable<void> accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                                  std::vector<Script> scripts,
                                                  std::shared_ptr<std::atomic<int>> count) {
    for (int n = 0;; ++n) {
      auto [error, socket] = co_await acceptor->async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error) co_return;
      ++*count;
      auto server_socket = std::make_shared<ServerSocket>(std::move(socket));
      const Script& script = scripts[std::min<std::size_t>(n, scripts.size() - 1)];
      boost::asio::co_spawn(acceptor->get_executor(), serve(server_socket, script, n), boost::asio::detached);
    }
  }

  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::vector<Script> scripts_;
  std::shared_ptr<std::atomic<int>> connections_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace zqv::gateway::slack
