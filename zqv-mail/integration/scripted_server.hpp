#pragma once
// A TCP server on loopback that plays one script on the first connection:
// it sends `greeting`, then answers each line it reads with `reply` (an
// empty answer ends the script), once when `close_after_reply`. With a
// certificate it speaks TLS from the first byte, or from the reply to the
// line `upgrade_after` picks (STARTTLS). `hold` keeps a connection that has
// nothing more to say open until the client leaves. `piece` sends each reply
// in pieces of that many bytes, a moment apart; with `leaves_at_logout` the
// server then ends the connection as soon as a LOGOUT has come in, with the
// rest of the reply it is sending unsent, as Dovecot may.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/integration/certificates.hpp"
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
  std::optional<CertificateFiles> certificate = {};
  std::function<bool(const std::string& line)> upgrade_after = {};  // none: TLS from the first byte
  bool hold = false;
  std::size_t piece = 0;  // 0: each reply in one write
  bool leaves_at_logout = false;
  // The server ends the connection after its reply to a line this picks.
  std::function<bool(const std::string& line)> leave_after = {};
};

namespace detail {

// Whether the client has sent a LOGOUT that is still unread (plain TCP).
inline bool logout_waiting(net::tcp::socket& socket, asio::streambuf& buffer) {
  boost::system::error_code ec;
  const std::size_t more = socket.available(ec);
  if (!ec && more > 0) buffer.commit(socket.read_some(buffer.prepare(more), ec));
  const std::string_view unread(static_cast<const char*>(buffer.data().data()), buffer.size());
  return unread.find(" LOGOUT\r\n") != std::string_view::npos;
}
template <class Stream>
bool logout_waiting(Stream&, asio::streambuf&) {
  return false;
}

// Writes the reply as the script says; false when the server left early.
template <class Stream>
async::Task<bool> send_reply(Stream& stream, asio::streambuf& buffer, const Scripted& script, const std::string& out,
                             boost::system::error_code& ec) {
  if (script.piece == 0) {
    co_await asio::async_write(stream, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    co_return true;
  }
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::size_t at = 0; at < out.size() && !ec; at += script.piece) {
    const std::size_t n = std::min(script.piece, out.size() - at);
    co_await asio::async_write(stream, asio::buffer(out.data() + at, n), asio::redirect_error(asio::use_awaitable, ec));
    if (at + n < out.size() && script.leaves_at_logout && logout_waiting(stream, buffer)) co_return false;
    pause.expires_after(std::chrono::milliseconds(1));
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return true;
}

// Answers lines until the script ends, or until the line that asks for TLS
// has had its answer (then true).
template <class Stream>
async::Task<bool> answer_lines(Stream& stream, asio::streambuf& buffer, const Scripted& script, bool may_upgrade) {
  boost::system::error_code ec;
  while (script.reply) {
    co_await asio::async_read_until(stream, buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    std::istream in(&buffer);
    std::string line;
    std::getline(in, line);
    const std::string out = script.reply(line);
    if (out.empty()) break;
    if (!co_await send_reply(stream, buffer, script, out, ec)) co_return false;
    if (ec || script.close_after_reply || (script.leave_after && script.leave_after(line))) co_return false;
    if (may_upgrade && script.upgrade_after && script.upgrade_after(line)) co_return true;
  }
  if (script.hold) {
    char byte;
    while (!ec)
      co_await asio::async_read(stream, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return false;
}

inline async::Task<void> play(net::tcp::socket socket, Scripted script) {
  boost::system::error_code ec;
  asio::streambuf buffer;
  std::optional<asio::ssl::context> context;
  if (script.certificate) {
    context.emplace(asio::ssl::context::tls_server);
    context->use_certificate_chain_file(script.certificate->cert.string());
    context->use_private_key_file(script.certificate->key.string(), asio::ssl::context::pem);
  }
  auto encrypted = [&]() -> async::Task<void> {
    asio::ssl::stream<net::tcp::socket&> tls(socket, *context);
    co_await tls.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!script.upgrade_after && !script.greeting.empty())
      co_await asio::async_write(tls, asio::buffer(script.greeting), asio::redirect_error(asio::use_awaitable, ec));
    asio::streambuf fresh;
    if (!ec) (void)co_await answer_lines(tls, fresh, script, false);
  };
  if (context && !script.upgrade_after) {
    co_await encrypted();
    co_return;
  }
  if (!script.greeting.empty())
    co_await asio::async_write(socket, asio::buffer(script.greeting), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  if (co_await answer_lines(socket, buffer, script, context.has_value())) co_await encrypted();
}

}  // namespace detail

inline std::uint16_t serve(asio::io_context& io, Scripted script) {
  auto acceptor = std::make_shared<net::tcp::acceptor>(io, net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor->local_endpoint().port();
  asio::co_spawn(
      io,
      [acceptor, script = std::move(script)]() -> async::Task<void> {
        auto socket = co_await acceptor->async_accept(asio::use_awaitable);
        co_await detail::play(std::move(socket), script);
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
