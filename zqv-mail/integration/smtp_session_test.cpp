// Sending over SMTP to aiosmtpd, run by Debian's python3: implicit TLS and
// STARTTLS, PLAIN, LOGIN and XOAUTH2, and the server's refusals.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/compose.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/integration/scripted_server.hpp"
#include "zqv-mail/integration/smtp_fixture.hpp"
#include "zqv-mail/mime.hpp"
#include "zqv-mail/oauth/tokens.hpp"
#include "zqv-mail/smtp/session.hpp"
#include "zqv-mail/tests/fake_secrets.hpp"

namespace zqv::mail::smtp {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in SmtpError's own
// namespace and out of the unnamed one. A failed comparison then shows the kind's number and the
// text.
void PrintTo(const SmtpError& e, std::ostream* out) { *out << int(e.kind) << " " << e.text; }

namespace {

using testing::Dovecot;
using testing::SmtpServer;

// One fixture for the whole test binary, started on the first call and kept until exit. The SMTP
// servers get it passed in and the logins take their pin from it, so both sides agree on one
// certificate.
Dovecot& certificates() {
  static Dovecot server;
  return server;
}

// Builds a login pinned to the fixture's certificate and runs a single send to its end on a fresh
// io_context, so no state passes from one send to the next on this side. std::nullopt means the
// server took the message; a refusal comes back as the SmtpError.
std::optional<SmtpError> send(const SmtpServer& server, bool starttls, SmtpLogin::Kind kind, std::string secret,
                              std::vector<std::string> to, std::string message = "Subject: hi\r\n\r\nbody\r\n") {
  SmtpLogin login{
      kind,
      testing::kAnn,
      std::move(secret),
      {"127.0.0.1", server.port(), starttls ? Security::starttls : Security::tls, certificates().leaf_pin()}};
  boost::asio::io_context io;
  return async::block_on(io, send_via_smtp(login, testing::kAnn, std::move(to), std::move(message)));
}

constexpr auto kPassword = SmtpLogin::Kind::password;
constexpr auto kToken = SmtpLogin::Kind::access_token;

// Runs the same four sends over TLS from the first byte and over STARTTLS, with a new server each
// time, so message(1) and envelope(1) are the first message of that pass.
TEST(SmtpSession, SendsOverTlsAndStarttls) {
  for (bool starttls : {false, true}) {
    SmtpServer server(certificates(), starttls, "PLAIN,LOGIN,XOAUTH2");
    ASSERT_TRUE(server.ready());
    // The message has bare LF line ends, a line that begins with a dot and no end to its last
    // line. The session has to send CRLF, get the dot through SMTP's end-of-data rule and close
    // the last line, which the next check reads back.
    EXPECT_EQ(send(server, starttls, kPassword, testing::kAnnPassword, {"bob@example.org", "relay@example.org"},
                   "Subject: hi\n\n.leading dot\nend"),
              std::nullopt);
    EXPECT_EQ(server.message(1), "Subject: hi\r\n\r\n.leading dot\r\nend\r\n");
    EXPECT_NE(server.envelope(1).find("relay@example.org"), std::string::npos);
    EXPECT_EQ(send(server, starttls, kToken, testing::kAccessToken, {"bob@example.org"}), std::nullopt);
    // A stale token and, below, a wrong password must both come back as sign_in with no text, so
    // the caller can tell a login problem from a refused message.
    EXPECT_EQ(send(server, starttls, kToken, "ya29.expired", {"bob@example.org"}),
              (SmtpError{SmtpError::Kind::sign_in, {}}));
    EXPECT_EQ(send(server, starttls, kPassword, "wrong", {"bob@example.org"}),
              (SmtpError{SmtpError::Kind::sign_in, {}}));
  }
}

TEST(SmtpSession, SignInMethods) {
  for (bool starttls : {false, true}) {
    // With LOGIN alone on offer, a password login can't rely on PLAIN. The wrong password must
    // still be reported as sign_in on this path.
    SmtpServer login_only(certificates(), starttls, "LOGIN");
    ASSERT_TRUE(login_only.ready());
    EXPECT_EQ(send(login_only, starttls, kPassword, testing::kAnnPassword, {"bob@example.org"}), std::nullopt);
    EXPECT_EQ(send(login_only, starttls, kPassword, "wrong", {"bob@example.org"}),
              (SmtpError{SmtpError::Kind::sign_in, {}}));
  }
  SmtpServer token_only(certificates(), false, "XOAUTH2");
  ASSERT_TRUE(token_only.ready());
  // A password can't be used with XOAUTH2, so this is no sign_in error: nothing is wrong with the
  // password, there is just no common method.
  EXPECT_EQ(send(token_only, false, kPassword, testing::kAnnPassword, {"bob@example.org"}),
            (SmtpError{SmtpError::Kind::other, "the server offers no way to sign in that this app can use"}));
}

TEST(SmtpSession, Refusals) {
  SmtpServer server(certificates(), false, "PLAIN");
  ASSERT_TRUE(server.ready());
  // The cases share one server and are told apart by their recipients. A 450 becomes kind other
  // with the code in brackets, while a 550 or 554 becomes refused with the server's own words. One
  // unknown recipient fails the whole send, even beside a good one. A connection closed midway
  // gives unsure, and the last two lists are turned down as addresses.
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
    // The last recipient names the failing case. back() on an empty vector is undefined, hence the
    // test for the case without recipients.
    EXPECT_EQ(send(server, false, kPassword, testing::kAnnPassword, c.to), c.expected)
        << (c.to.empty() ? "" : c.to.back());
  }
  // A pin one byte off, and a STARTTLS server asked for TLS from the start.
  SmtpLogin login{kPassword,
                  testing::kAnn,
                  testing::kAnnPassword,
                  {"127.0.0.1", server.port(), Security::tls, certificates().leaf_pin()}};
  (*login.endpoint.pin)[0] ^= 1;
  boost::asio::io_context io;
  // The XOR flipped one bit of the pin's first byte, and that alone must end the send with a
  // certificate error.
  EXPECT_EQ(async::block_on(io, send_via_smtp(login, testing::kAnn, {"bob@example.org"}, "x")),
            (SmtpError{SmtpError::Kind::certificate, {}}));
  // A host derived from the IMAP server's: the pin or the built-in roots. The
  // test certificate is on no root list, so only the right pin lets it pass.
  login.endpoint.pin_or_roots = true;
  EXPECT_EQ(async::block_on(io, send_via_smtp(login, testing::kAnn, {"bob@example.org"}, "x")),
            (SmtpError{SmtpError::Kind::certificate, {}}));
  login.endpoint.pin = certificates().leaf_pin();
  // The same flag with the true pin back in place: the send goes through, so the failure above
  // came from the pin and not from the flag.
  EXPECT_EQ(async::block_on(io, send_via_smtp(login, testing::kAnn, {"bob@example.org"}, "x")), std::nullopt);
}

// A message composed for a password account and sent with the login that
// account's own SMTP credentials give: the server gets the composed bytes.
TEST(SmtpSession, ComposedMessageArrivesAsComposed) {
  SmtpServer server(certificates(), false, "PLAIN,LOGIN");
  ASSERT_TRUE(server.ready());
  zqv::test::TempDir dir;
  auto secrets = std::make_shared<test::FakeSecrets>();
  MailService mail(dir.path() / "mail", secrets);
  Record account{"a1", testing::kAnn, Provider::other, Via::password, {"127.0.0.1", 993, Security::tls, ""}, {}, 0};
  account.pinned_sha256 = certificates().leaf_fingerprint();
  // The password is stored under the name derived from the account's id, so the credentials lookup
  // below can find it through the secrets that the mail service shares.
  secrets->entries[password_entry_name(account.id)] = testing::kAnnPassword;
  async::Runtime rt;
  auto http = std::make_shared<http::Client>(std::move(*http::Client::create()));
  const CredentialContext context{mail, http, rt.blocking_pool()};

  auto credentials = async::wait_on(rt.executor(), smtp_credentials(context, account));
  ASSERT_TRUE(std::holds_alternative<net::ServerLogin>(credentials));
  SmtpLogin login = std::get<net::ServerLogin>(std::move(credentials));
  EXPECT_EQ(login.endpoint.port, 465);  // the preset's port; the test server has its own
  login.endpoint.port = server.port();

  // The subject is non-ASCII and longer than a header line, so it needs both encoding and folding.
  // The body has a leading dot, a trailing blank and no final line end, three things that are
  // easily lost on the way.
  auto draft = validate_outgoing({}, {"bob@example.org", "relay@example.org"}, {"cy@example.org"},
                                 "Grüße aus dem Büro: ein Betreff, der so lang ist, dass er gefaltet werden muss",
                                 ".a line with a leading dot\nand one with a trailing space \nend");
  ASSERT_TRUE(std::holds_alternative<Draft>(draft));
  // Set before composing, so the message carries this id.
  std::get<Draft>(draft).message_id = new_message_id(testing::kAnn);
  auto composed = compose_message(std::get<Draft>(draft), testing::kAnn);
  ASSERT_TRUE(composed);
  EXPECT_EQ(async::wait_on(rt.executor(),
                           send_via_smtp(login, testing::kAnn, all_recipients(std::get<Draft>(draft)), *composed)),
            std::nullopt);
  // Byte for byte: the session may neither add nor drop anything in a message that is already in
  // wire form.
  EXPECT_EQ(server.message(1), *composed);
  // The envelope lists the To addresses first and then Cc, in the order they were given.
  EXPECT_EQ(server.envelope(1),
            R"({"from": "ann@example.org", "to": ["bob@example.org", "relay@example.org", "cy@example.org"]})");
  // Reading the message back shows that the subject survives encoding, folding and decoding
  // unchanged.
  auto read = parse_message(server.message(1));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->subject, std::get<Draft>(draft).subject);
}

// Scripted servers: replies at the reader's limits, a missing STARTTLS, and
// what a STARTTLS server slips in before the handshake.
TEST(SmtpSession, ScriptedReplies) {
  // Gives n continuation lines and then the last one, so lines(64, ...) is a 65-line reply, the
  // longest that is accepted here, and lines(65, ...) is one too many.
  const auto lines = [](int n, const std::string& last) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "220-x\r\n";
    return out + last;
  };
  const std::string ehlo = "250-hi\r\n250 STARTTLS\r\n";
  const SmtpError no_starttls = SmtpError::from(not_a_mail_server("STARTTLS"));
  const SmtpError bad_reply = SmtpError::from(not_a_mail_server("the reply"));
  // The long-line cases sit on the limit as well: 4 + 4090 bytes and CRLF make 4096, which passes,
  // while 4 + 4092 make 4096 with no line end in them, which fails. `asked` holds the commands the
  // client should have sent.
  struct Case {
    const char* what;
    std::string greeting;
    std::string ehlo;
    SmtpError expected;
    std::vector<std::string> asked;
  } cases[] = {
      {"greeting refused", "554 go away\r\n", ehlo, SmtpError::from(not_a_mail_server("greeting")), {}},
      {"65-line greeting", lines(64, "220 ok\r\n"), "250 hi\r\n", no_starttls, {"EHLO localhost"}},
      {"66-line greeting", lines(65, "220 ok\r\n"), ehlo, bad_reply, {}},
      {"4096-byte line", "220 " + std::string(4090, 'a') + "\r\n", "250 hi\r\n", no_starttls, {"EHLO localhost"}},
      {"4096 bytes without a line end", "220 " + std::string(4092, 'a'), ehlo, bad_reply, {}},
      {"greeting of three digits", "220\r\n", "250\r\n", no_starttls, {"EHLO localhost"}},
      {"letter after the code", "220x hi\r\n", ehlo, bad_reply, {}},
      // Kept, the 554 would answer the EHLO sent over TLS.
      {"bytes after the STARTTLS 220",
       "220 hi\r\n",
       ehlo,
       {SmtpError::Kind::other, "the server offers no way to sign in that this app can use"},
       {"EHLO localhost", "STARTTLS", "EHLO localhost"}},
  };
  for (const Case& c : cases) {
    boost::asio::io_context io;
    // Shared with the script's callback, which fills it while the session runs; a new list for
    // each case.
    auto asked = std::make_shared<std::vector<std::string>>();
    testing::Scripted script{c.greeting,
                             [asked, ehlo = c.ehlo](const std::string& line) -> std::string {
                               // The line's last character is cut off, so the expected lists can
                               // hold the bare commands.
                               asked->push_back(line.substr(0, line.size() - 1));
                               if (line.rfind("EHLO", 0) == 0) return ehlo;
                               // Both lines go out in one answer, so the 554 is sent in the clear
                               // ahead of the handshake.
                               if (line.rfind("STARTTLS", 0) == 0) return "220 go\r\n554 injected\r\n";
                               return "500 what\r\n";
                             },
                             false,
                             certificates().certificates(),
                             [](const std::string& line) { return line.rfind("STARTTLS", 0) == 0; },
                             true};
    const auto port = testing::serve(io, script);
    // Each expected error comes before any sign-in, so the password's value doesn't matter.
    SmtpLogin login{kPassword, testing::kAnn, "pw", {"127.0.0.1", port, Security::starttls, certificates().leaf_pin()}};
    auto sent = async::block_on(io, send_via_smtp(login, testing::kAnn, {"bob@example.org"}, "x"));
    EXPECT_EQ(sent, c.expected) << c.what;
    // Cases with an empty list are judged by their error alone.
    if (!c.asked.empty()) {
      EXPECT_EQ(*asked, c.asked) << c.what;
    }
  }
}

}  // namespace
}  // namespace zqv::mail::smtp
