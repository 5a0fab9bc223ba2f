#pragma once
// A plain TCP server on loopback that plays one script on the first
// connection: it sends `greeting`, then answers each line it reads with
// `reply` (an empty answer hangs up), once when `close_after_reply`.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/net/stream.hpp"
#include "zqv-mail/server_error.hpp"

namespace zqv::mail {
// Failures print as their sentence in test output.
inline void PrintTo(const MailServerError& e, std::ostream* out) { *out << e.display(); }
}  // namespace zqv::mail

namespace zqv::mail::testing {

namespace asio = boost::asio;

struct Scripted {
  std::string greeting;
  std::function<std::string(const std::string& line)> reply;
  bool close_after_reply = false;
};

inline std::uint16_t serve(asio::io_context& io, Scripted script) {
  auto acceptor = std::make_shared<net::tcp::acceptor>(io, net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor->local_endpoint().port();
  asio::co_spawn(
      io,
      [acceptor, script]() -> async::Task<void> {
        auto socket = co_await acceptor->async_accept(asio::use_awaitable);
        boost::system::error_code ec;
        if (!script.greeting.empty()) co_await asio::async_write(socket, asio::buffer(script.greeting), asio::redirect_error(asio::use_awaitable, ec));
        asio::streambuf buffer;
        while (!ec && script.reply) {
          co_await asio::async_read_until(socket, buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
          std::istream in(&buffer);
          std::string line;
          std::getline(in, line);
          const std::string out = script.reply(line);
          if (out.empty()) break;
          co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
          if (script.close_after_reply) break;
        }
      },
      asio::detached);
  return port;
}

// A plain connection to a scripted server, as an IMAP session (no greeting
// is read: the session starts signed in).
inline imap::ImapSession scripted_session(asio::io_context& io, Scripted script) {
  const auto port = serve(io, std::move(script));
  net::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  return imap::ImapSession{net::MailStream(std::move(socket))};
}

inline std::string tag_of(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace zqv::mail::testing
