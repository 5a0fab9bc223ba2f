/*
 * Opens the connection to a mail server in two steps. connect_within_limit yields a TCP socket,
 * and tls_handshake wraps such a socket into a MailStream, either straight away or after a plain
 * exchange whose socket take_socket hands back. The TLS settings are built beforehand by one of
 * two factories, which both end in configure, where the choice between the library's certificate
 * checks and check_certificate is made. That callback holds a bare pointer to the settings, so the
 * finished stream owns a share of them. Network failures travel as values, since the asio calls
 * here return error codes instead of throwing.
 */
#include "zqv-mail/net/stream.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "zqv-core/async/select.hpp"

namespace zqv::mail::net {

// The PEM text of the built-in roots, generated at build time from the
// Mozilla bundle.
extern const char* const kMailRootsPem;

namespace {

// Makes an awaited operation return its error code as the first element of a tuple, which the
// callers bind or tie.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Parsed once; every connection's context takes a reference.
X509_STORE* built_in_roots() {
  // A function-local static is initialised once even when several threads arrive together. The
  // store is not freed and lives as long as the process.
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    // A length of -1 makes OpenSSL take the text up to its terminating NUL.
    BIO* bio = BIO_new_mem_buf(kMailRootsPem, -1);
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      // The store takes its own reference, so the loop's reference is released right after.
      X509_STORE_add_cert(s, cert);
      X509_free(cert);
    }
    ERR_clear_error();  // the end of the text reads as an error
    BIO_free(bio);
    return s;
  }();
  return store;
}

std::optional<Fingerprint> leaf_fingerprint(X509_STORE_CTX* ctx) {
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (leaf == nullptr) return std::nullopt;
  // Given a null output pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free
  // after hashing.
  unsigned char* der = nullptr;
  const int len = i2d_X509(leaf, &der);
  if (len <= 0) return std::nullopt;
  Fingerprint out{};
  SHA256(der, std::size_t(len), out.data());
  OPENSSL_free(der);
  return out;
}

// Replaces the library's chain, name and date checks when a pin is set or
// the certificate is only looked at (with `pin_or_roots`, a certificate that
// misses the pin still gets those checks). The handshake signature is still
// checked by the TLS layer against the certificate's key.
int check_certificate(X509_STORE_CTX* ctx, void* arg) {
  auto* settings = static_cast<TlsSettings*>(arg);
  const auto seen = leaf_fingerprint(ctx);
  // A look-up comes first and accepts whatever is presented, so no pin or root matters here. The
  // slot is shared with the caller, hence the mutex.
  if (settings->seen) {
    std::lock_guard lock(settings->seen->mutex);
    settings->seen->fingerprint = seen;
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  if (seen && settings->pin && *seen == *settings->pin) {
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  if (settings->pin_or_roots) return X509_verify_cert(ctx) == 1 ? 1 : 0;
  // tls_handshake reads this error through SSL_get_verify_result to report a certificate failure
  // instead of a general TLS one.
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  return 0;
}

std::variant<std::shared_ptr<TlsSettings>, MailServerError> configure(std::shared_ptr<TlsSettings> settings) {
  SSL_CTX* ctx = settings->context().native_handle();
  // The chain stops at the first setter that fails. TLS 1.3 suites and TLS 1.2 ciphers are
  // separate lists in OpenSSL, so each needs its own call.
  const bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
                  SSL_CTX_set_ciphersuites(ctx,
                                           "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:"
                                           "TLS_CHACHA20_POLY1305_SHA256") == 1 &&
                  SSL_CTX_set_cipher_list(ctx,
                                          "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
                                          "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305") == 1 &&
                  SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384") == 1;
  if (!ok) {
    // OpenSSL's error queue belongs to the thread; an entry left behind could be taken for the
    // failure of a later call.
    ERR_clear_error();
    return not_a_mail_server("TLS");
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Needed where the library's own check can run: no pin, or a pin with the roots as fallback. The
  // set1 call takes a reference, so the shared store outlives this context.
  if (settings->checks_name()) SSL_CTX_set1_cert_store(ctx, built_in_roots());
  // Without a pin or a look-up the callback stays unset and the library verifies chain, dates and
  // name itself.
  if (settings->pin || settings->seen) SSL_CTX_set_cert_verify_callback(ctx, check_certificate, settings.get());
  return settings;
}

}  // namespace

TlsSettings::TlsSettings() : context_(asio::ssl::context::tls_client) {}

std::variant<std::shared_ptr<TlsSettings>, MailServerError> TlsSettings::for_mail(const std::optional<Fingerprint>& pin,
                                                                                  bool pin_or_roots) {
  auto settings = std::make_shared<TlsSettings>();
  settings->pin = pin;
  settings->pin_or_roots = pin_or_roots;
  return configure(std::move(settings));
}

std::variant<std::shared_ptr<TlsSettings>, MailServerError> TlsSettings::for_look(std::shared_ptr<SeenSlot> seen) {
  auto settings = std::make_shared<TlsSettings>();
  settings->seen = std::move(seen);
  return configure(std::move(settings));
}

// A moved-from stream has both pointers null, so closing it does nothing.
MailStream::~MailStream() { close(); }

Task<std::optional<std::size_t>> MailStream::read_some(char* into, std::size_t size) {
  boost::system::error_code ec;
  std::size_t n = 0;
  if (tls_) {
    std::tie(ec, n) = co_await tls_->async_read_some(asio::buffer(into, size), kTuple);
  } else if (plain_) {
    std::tie(ec, n) = co_await plain_->async_read_some(asio::buffer(into, size), kTuple);
  } else {
    co_return std::nullopt;
  }
  if (!ec) co_return n;
  // A peer that drops the connection without the TLS closing message shows up as stream_truncated;
  // it reads as the end of the stream, like a plain eof.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::size_t(0);
  co_return std::nullopt;
}

Task<bool> MailStream::write_all(std::string_view bytes) {
  boost::system::error_code ec;
  std::size_t n = 0;
  if (tls_) {
    std::tie(ec, n) = co_await asio::async_write(*tls_, asio::buffer(bytes), kTuple);
  } else if (plain_) {
    std::tie(ec, n) = co_await asio::async_write(*plain_, asio::buffer(bytes), kTuple);
  } else {
    co_return false;
  }
  co_return !ec && n == bytes.size();
}

// Precondition: a plain stream whose socket has not been taken, since plain_ is dereferenced
// directly. Afterwards reads give none and writes give false.
tcp::socket MailStream::take_socket() {
  tcp::socket socket = std::move(*plain_);
  plain_.reset();
  return socket;
}

// The error-code overloads keep this from throwing, which matters because the destructor calls it.
// The pointers stay set, so encrypted() answers the same after closing.
void MailStream::close() {
  boost::system::error_code ignored;
  if (tls_) tls_->lowest_layer().close(ignored);
  if (plain_) plain_->close(ignored);
}

namespace {

Task<std::variant<tcp::socket, MailServerError>> connect_in_order(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rerr, results] = co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  if (rerr || results.empty()) co_return MailServerError::unreachable();
  // One address after another, in the resolver's order, each to its end.
  for (const auto& entry : results) {
    // Each address gets a fresh socket, so a failed attempt leaves no state for the next one.
    tcp::socket socket(ex);
    auto [cerr] = co_await socket.async_connect(entry.endpoint(), kTuple);
    if (!cerr) co_return std::move(socket);
  }
  co_return MailServerError::unreachable();
}

Task<boost::system::error_code> handshake(asio::ssl::stream<tcp::socket>& stream) {
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  co_return ec;
}

}  // namespace

// One limit covers the name lookup and the attempts together: if the first address takes 15 of the
// 20 seconds to fail, 5 remain for the rest.
Task<std::variant<tcp::socket, MailServerError>> connect_within_limit(std::string host, std::uint16_t port) {
  auto result = co_await async::with_timeout(connect_in_order(std::move(host), port), kStepLimit);
  if (!result) co_return MailServerError::unreachable();
  co_return std::move(*result);
}

bool usable_server_name(std::string_view host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  // An IP literal such as ::1 passes here, before the name rules, which would reject its colons.
  if (!ec) return true;
  // The length is taken before a trailing dot is dropped, so that dot counts towards the 253.
  if (host.empty() || host.size() > 253) return false;
  if (host.back() == '.') host.remove_suffix(1);
  std::size_t label = 0;
  char previous = '.';
  for (char c : host) {
    if (c == '.') {
      // In "mail..example" the second dot finds a label of length 0 and the name is refused;
      // "mail-.example" fails on the hyphen before the dot.
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-' && c != '_') return false;
      if (label == 0 && c == '-') return false;
      if (++label > 63) return false;
    }
    previous = c;
  }
  // The last label has no dot after it to trigger the check in the loop. A lone "." is empty by
  // now and fails here with label 0.
  return label > 0 && previous != '-';
}

Task<std::variant<MailStream, MailServerError>> tls_handshake(tcp::socket socket, std::string host,
                                                              std::shared_ptr<TlsSettings> settings) {
  if (!usable_server_name(host)) co_return not_a_mail_server("its name");
  auto stream = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), settings->context());
  SSL* ssl = stream->native_handle();
  boost::system::error_code ec;
  const bool is_ip = (asio::ip::make_address(host, ec), !ec);
  // The server name extension carries DNS names, so it is left out for an IP literal.
  if (!is_ip) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (settings->checks_name()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // A wildcard has to fill its whole label: *.example.com can match, m*.example.com can't.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int set = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (set != 1) co_return not_a_mail_server("its name");
  }
  auto done = co_await async::with_timeout(handshake(*stream), kStepLimit);
  if (!done) co_return MailServerError::unreachable();
  if (*done) {
    const bool certificate = SSL_get_verify_result(ssl) != X509_V_OK;
    ERR_clear_error();
    co_return certificate ? MailServerError::certificate() : not_a_mail_server("TLS");
  }
  co_return MailStream(std::move(settings), std::move(stream));
}

std::string xoauth2_string(std::string_view user, std::string_view token) {
  std::string out = "user=";
  out.append(user);
  // Pushed as a single character: in a literal like "\x01auth" the hex escape would also swallow
  // the following a.
  out.push_back('\x01');
  out += "auth=Bearer ";
  out.append(token);
  out += "\x01\x01";
  return out;
}

}  // namespace zqv::mail::net
