#pragma once
// The socket-mode transport: a WebSocket client over TCP, or over TLS with
// the server's name checked, seen through a small interface so that the
// connection logic stays free of Beast and Asio.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/channel.hpp"
#include "zqv-core/base/result.hpp"

namespace zqv::gateway::slack {

struct Frame {
  enum class Kind { text, binary, control, close };  // control: a ping or a pong
  Kind kind = Kind::text;
  std::string data;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Reads until the connection ends or `close` is called, handing every
  // frame on; the channel closes when it returns. Pings are answered here.
  virtual async::Task<void> read_frames(async::Sender<Frame> frames) = 0;
  // False when the frame couldn't be sent.
  virtual async::Task<bool> send_text(std::string text) = 0;
  virtual async::Task<bool> send_ping() = 0;
  // Drops the connection at once; a read in progress ends.
  virtual void close() = 0;
};

// Only "wss://" addresses, and "ws://" to this machine, are connected to.
bool socket_address_allowed(std::string_view address);

struct SocketOptions {
  // A PEM file of the roots the server's certificate is checked against,
  // in place of the system's (tests with a CA of their own).
  std::string ca_file;
};

using SocketConnector = std::function<async::Task<Result<std::unique_ptr<WebSocket>>>(std::string address)>;

SocketConnector websocket_connector(SocketOptions options = {});

}  // namespace zqv::gateway::slack
