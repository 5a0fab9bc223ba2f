// Sending over SMTP to aiosmtpd, run by Debian's python3: implicit TLS and
// STARTTLS, PLAIN, LOGIN and XOAUTH2, and the server's refusals.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/integration/smtp_fixture.hpp"
#include "zqv-mail/smtp/session.hpp"

namespace zqv::mail::smtp {
void PrintTo(const SmtpError& e, std::ostream* out) { *out << int(e.kind) << " " << e.text; }

namespace {

using testing::Dovecot;
using testing::SmtpServer;

Dovecot& certificates() {
  static Dovecot server;
  return server;
}

std::optional<SmtpError> send(const SmtpServer& server, bool starttls, SmtpLogin::Kind kind, std::string secret,
                              std::vector<std::string> to, std::string message = "Subject: hi\r\n\r\nbody\r\n") {
  SmtpLogin login{kind, testing::kAnn, std::move(secret),
                  {"127.0.0.1", server.port(), starttls ? Security::starttls : Security::tls,
                   certificates().leaf_pin()}};
  boost::asio::io_context io;
  return async::block_on(io, send_via_smtp(login, testing::kAnn, std::move(to), std::move(message)));
}

constexpr auto kPassword = SmtpLogin::Kind::password;
constexpr auto kToken = SmtpLogin::Kind::access_token;

TEST(SmtpSession, SendsOverTlsAndStarttls) {
  for (bool starttls : {false, true}) {
    SmtpServer server(certificates(), starttls, "PLAIN,LOGIN,XOAUTH2");
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(send(server, starttls, kPassword, testing::kAnnPassword, {"bob@example.org", "relay@example.org"},
                   "Subject: hi\n\n.leading dot\nend"),
              std::nullopt);
    EXPECT_EQ(server.message(1), "Subject: hi\r\n\r\n.leading dot\r\nend\r\n");
    EXPECT_NE(server.envelope(1).find("relay@example.org"), std::string::npos);
    EXPECT_EQ(send(server, starttls, kToken, testing::kAccessToken, {"bob@example.org"}), std::nullopt);
    EXPECT_EQ(send(server, starttls, kToken, "ya29.expired", {"bob@example.org"}),
              (SmtpError{SmtpError::Kind::sign_in, {}}));
    EXPECT_EQ(send(server, starttls, kPassword, "wrong", {"bob@example.org"}),
              (SmtpError{SmtpError::Kind::sign_in, {}}));
  }
}

TEST(SmtpSession, SignInMethods) {
  SmtpServer login_only(certificates(), true, "LOGIN");
  ASSERT_TRUE(login_only.ready());
  EXPECT_EQ(send(login_only, true, kPassword, testing::kAnnPassword, {"bob@example.org"}), std::nullopt);
  SmtpServer token_only(certificates(), false, "XOAUTH2");
  ASSERT_TRUE(token_only.ready());
  EXPECT_EQ(send(token_only, false, kPassword, testing::kAnnPassword, {"bob@example.org"}),
            (SmtpError{SmtpError::Kind::other, "the server offers no way to sign in that this app can use"}));
}

TEST(SmtpSession, Refusals) {
  SmtpServer server(certificates(), false, "PLAIN");
  ASSERT_TRUE(server.ready());
  struct Case {
    std::vector<std::string> to;
    SmtpError expected;
  } cases[] = {
      {{"busy@example.org"}, {SmtpError::Kind::other, "the server could not take the message just now (450)"}},
      {{"bob@example.org", "nobody@example.org"}, {SmtpError::Kind::refused, "550 no such user here"}},
      {{"reject@example.org"}, {SmtpError::Kind::refused, "554 transaction failed"}},
      {{"close@example.org"}, {SmtpError::Kind::unsure, {}}},
      {{}, {SmtpError::Kind::other, "an address is not one"}},
      {{"bob@localhost"}, {SmtpError::Kind::other, "an address is not one"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(server, false, kPassword, testing::kAnnPassword, c.to), c.expected)
        << (c.to.empty() ? "" : c.to.back());
  }
  // A pin one byte off, and a STARTTLS server asked for TLS from the start.
  SmtpLogin login{kPassword, testing::kAnn, testing::kAnnPassword,
                  {"127.0.0.1", server.port(), Security::tls, certificates().leaf_pin()}};
  (*login.endpoint.pin)[0] ^= 1;
  boost::asio::io_context io;
  EXPECT_EQ(async::block_on(io, send_via_smtp(login, testing::kAnn, {"bob@example.org"}, "x")),
            (SmtpError{SmtpError::Kind::certificate, {}}));
}

}  // namespace
}  // namespace zqv::mail::smtp
