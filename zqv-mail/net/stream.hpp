#pragma once
// The connection road to a mail server: the TCP connection within its time
// limit, the TLS settings (built-in roots, or one pinned certificate, or a
// look at whatever the server presents), the handshake from the first byte
// or after STARTTLS, and one byte stream over either kind of connection.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-mail/server_error.hpp"
#include "zqv-mail/servers.hpp"

namespace zqv::mail::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using async::Task;

inline constexpr std::chrono::seconds kStepLimit{20};

// The fingerprint of whatever certificate a server presented during a
// look-up; filled by the handshake, read by the caller after it.
struct SeenSlot {
  std::mutex mutex;
  std::optional<Fingerprint> fingerprint;
};

// TLS settings for one connection.
class TlsSettings {
 public:
  // Built-in roots and the host's name, or only the pinned certificate, or
  // (`pin_or_roots`) either of the two.
  static std::variant<std::shared_ptr<TlsSettings>, MailServerError> for_mail(const std::optional<Fingerprint>& pin,
                                                                              bool pin_or_roots = false);
  // Accepts any certificate and records its fingerprint in `seen`.
  static std::variant<std::shared_ptr<TlsSettings>, MailServerError> for_look(std::shared_ptr<SeenSlot> seen);

  asio::ssl::context& context() { return context_; }
  bool checks_name() const { return !seen && (!pin || pin_or_roots); }

  TlsSettings();  // use the factories

  // What the certificate check of the handshake reads.
  std::optional<Fingerprint> pin;
  bool pin_or_roots = false;
  std::shared_ptr<SeenSlot> seen;

 private:
  asio::ssl::context context_;
};

// A plain TCP connection or a TLS stream over one, behind one interface.
class MailStream {
 public:
  explicit MailStream(tcp::socket socket) : plain_(std::make_unique<tcp::socket>(std::move(socket))) {}
  MailStream(std::shared_ptr<TlsSettings> settings, std::unique_ptr<asio::ssl::stream<tcp::socket>> tls)
      : settings_(std::move(settings)), tls_(std::move(tls)) {}
  MailStream(MailStream&&) noexcept = default;
  MailStream& operator=(MailStream&&) noexcept = default;
  ~MailStream();

  bool encrypted() const { return tls_ != nullptr; }
  // Some bytes into `into` (at most its size); 0 at the end of the stream;
  // none on an error.
  Task<std::optional<std::size_t>> read_some(char* into, std::size_t size);
  Task<bool> write_all(std::string_view bytes);
  // The TCP connection of a plain stream, for the TLS upgrade.
  tcp::socket take_socket();
  void close();

 private:
  std::shared_ptr<TlsSettings> settings_;  // outlives the TLS stream built on it
  std::unique_ptr<tcp::socket> plain_;
  std::unique_ptr<asio::ssl::stream<tcp::socket>> tls_;
};

// The TCP connection within 20 seconds: the resolver's addresses one after
// another in its order. Any failure is `unreachable`.
Task<std::variant<tcp::socket, MailServerError>> connect_within_limit(std::string host, std::uint16_t port);

// The TLS handshake over a TCP connection within 20 seconds.
Task<std::variant<MailStream, MailServerError>> tls_handshake(tcp::socket socket, std::string host,
                                                              std::shared_ptr<TlsSettings> settings);

// Whether a host can be a TLS server name: a DNS name or an IP literal.
bool usable_server_name(std::string_view host);

// The credentials of one sign-in to an IMAP or SMTP server.
struct ServerLogin {
  enum class Kind { password, access_token };
  Kind kind = Kind::password;
  std::string user;    // the account's address
  std::string secret;  // the password or the OAuth access token
  ServerEndpoint endpoint;
};

// "user=" user ^A "auth=Bearer " token ^A ^A
std::string xoauth2_string(std::string_view user, std::string_view token);

}  // namespace zqv::mail::net
