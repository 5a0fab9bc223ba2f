// Opening IMAP sessions against a real Dovecot (TLS and STARTTLS, pins,
// LOGIN and XOAUTH2) and against scripted servers on loopback.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/integration/scripted_server.hpp"

namespace zqv::mail::imap {
namespace {

namespace asio = boost::asio;
using testing::Dovecot;
using testing::Scripted;
using testing::serve;
using testing::tag_of;

// Started at first use and shared by the tests of this file; the static's destructor stops the
// daemon at exit. A failed start shows only in ready(), so the tests that need Dovecot assert that
// first.
Dovecot& dovecot() {
  static Dovecot server;
  return server;
}

std::optional<MailServerError> check(const ImapLogin& login) {
  asio::io_context io;
  return async::block_on(io, check_imap_login(login));
}

// The endpoint brings the port that fits `security` and the pin of Dovecot's leaf, without which
// the test CA would be refused.
ImapLogin login(Security security, std::string user, std::string secret,
                ImapLogin::Kind kind = ImapLogin::Kind::password) {
  return {kind, std::move(user), std::move(secret), dovecot().endpoint(security)};
}

TEST(ImapSession, SignsInToDovecot) {
  ASSERT_TRUE(dovecot().ready());
  for (Security security : {Security::tls, Security::starttls}) {
    // This password holds quotes and a backslash, which a quoted string has to escape; the umlaut
    // one below has bytes above 127, which an IMAP4rev1 quoted string can't carry at all.
    EXPECT_EQ(check(login(security, testing::kAnn, testing::kAnnPassword)), std::nullopt);
    EXPECT_EQ(check(login(security, testing::kUmlaut, testing::kUmlautPassword)), std::nullopt);
    EXPECT_EQ(check(login(security, testing::kTokenUser, testing::kAccessToken, ImapLogin::Kind::access_token)),
              std::nullopt);
    EXPECT_EQ(check(login(security, testing::kAnn, "wrong")), MailServerError::sign_in());
    EXPECT_EQ(check(login(security, testing::kTokenUser, "ya29.expired", ImapLogin::Kind::access_token)),
              MailServerError::sign_in());
    // A line break can't be sent: refused before any LOGIN.
    EXPECT_EQ(check(login(security, testing::kAnn, "pass\r\nword")), MailServerError::sign_in());
  }
}

TEST(ImapSession, CertificateChecks) {
  ASSERT_TRUE(dovecot().ready());
  auto pinned = login(Security::tls, testing::kAnn, testing::kAnnPassword);
  // Differs from the true pin in one bit of the last byte, so a comparison that stopped early
  // would let it pass.
  auto off = pinned;
  (*off.endpoint.pin)[31] ^= 1;
  EXPECT_EQ(check(off), MailServerError::certificate());
  auto unpinned = pinned;
  unpinned.endpoint.pin.reset();  // the test CA is not a built-in root
  EXPECT_EQ(check(unpinned), MailServerError::certificate());
  // The name changes nothing: the chain already fails at the unknown CA.
  unpinned.endpoint.host = "localhost";
  EXPECT_EQ(check(unpinned), MailServerError::certificate());
  // Plain text on a port taken for TLS.
  auto plain = pinned;
  // The server there opens with a plain-text greeting where the client expects a TLS handshake;
  // that is reported as missing TLS, not as a bad certificate.
  plain.endpoint.port = dovecot().starttls_port();
  EXPECT_EQ(check(plain), not_a_mail_server("TLS"));
  // A name that resolves but can't be a TLS server name.
  auto odd = pinned;
  // Just some error is required; which step refuses the name is left open.
  odd.endpoint.host = "127.0.0.1 ";
  EXPECT_NE(check(odd), std::nullopt);
}

TEST(ImapSession, LookRecordsAnyCertificate) {
  ASSERT_TRUE(dovecot().ready());
  asio::io_context io;
  // The slot is shared with the TLS settings and filled during the handshake. It outlives the
  // stream, which is gone when run() ends.
  auto seen = std::make_shared<net::SeenSlot>();
  auto settings = std::get<std::shared_ptr<net::TlsSettings>>(net::TlsSettings::for_look(seen));
  auto run = [&]() -> async::Task<bool> {
    auto tcp = co_await net::connect_within_limit("127.0.0.1", dovecot().tls_port());
    auto stream = co_await net::tls_handshake(std::get<net::tcp::socket>(std::move(tcp)), "127.0.0.1", settings);
    co_return std::holds_alternative<net::MailStream>(stream);
  };
  // The handshake ends in a stream though no pin is set and the CA is unknown: a look must accept
  // what a sign-in would refuse.
  EXPECT_TRUE(async::block_on(io, run()));
  std::lock_guard lock(seen->mutex);
  ASSERT_TRUE(seen->fingerprint);
  EXPECT_EQ(format_fingerprint(*seen->fingerprint), dovecot().leaf_fingerprint());
}

TEST(ImapSession, ScriptedServers) {
  // The cases stay in plain text: each fails before a handshake could finish, so the scripts need
  // no certificate and the logins no pin. `expected` names the step that failed; a BYE greeting
  // passes as a greeting and fails only at STARTTLS.
  struct Case {
    const char* what;
    Security security;
    Scripted script;
    MailServerError expected;
  } cases[] = {
      {"closes at once", Security::starttls, {"", nullptr}, not_a_mail_server("no greeting")},
      {"garbage greeting",
       Security::starttls,
       {"HTTP/1.1 400 Bad Request\r\n", nullptr},
       not_a_mail_server("greeting")},
      {"STARTTLS refused",
       Security::starttls,
       {"* OK ready\r\n", [](const std::string& l) { return tag_of(l) + " NO not here\r\n"; }},
       not_a_mail_server("STARTTLS")},
      {"STARTTLS bad",
       Security::starttls,
       {"* OK ready\r\n", [](const std::string& l) { return tag_of(l) + " BAD what\r\n"; }},
       not_a_mail_server("STARTTLS")},
      {"bytes after STARTTLS OK",
       Security::starttls,
       {"* OK ready\r\n", [](const std::string& l) { return tag_of(l) + " OK go\r\n* OK injected\r\n"; }, true},
       not_a_mail_server("TLS")},
      {"BYE greeting then closed",
       Security::starttls,
       {"* BYE go away\r\n", [](const std::string&) { return std::string(); }},
       not_a_mail_server("STARTTLS")},
  };
  for (const Case& c : cases) {
    // Server and client run on the same context, so block_on drives both in this thread. A new one
    // for each case leaves no server behind for the next.
    asio::io_context io;
    const auto port = serve(io, c.script);
    ImapLogin l{ImapLogin::Kind::password, "a", "b", {"127.0.0.1", port, c.security, std::nullopt}};
    EXPECT_EQ(async::block_on(io, check_imap_login(l)), c.expected) << c.what;
  }
  // Nobody listening.
  asio::io_context io;
  const zqv::test::RefusingPort nobody;
  ImapLogin l{ImapLogin::Kind::password, "a", "b", {"127.0.0.1", nobody.port(), Security::tls, std::nullopt}};
  // A refused connection is an error of its own, apart from a server that answers wrongly.
  EXPECT_EQ(async::block_on(io, check_imap_login(l)), MailServerError::unreachable());
}

// Commands sent together get their answers in order, each with the untagged
// lines that came before its own completion; once the server is gone the
// answers still owed are broken.
TEST(ImapSession, PipelinedCommandsGetTheirOwnAnswers) {
  // Takes the next tag at once, so commands must be built in the order they are sent. `argument`
  // goes in as written, without quoting.
  const auto command = [](ImapSession& s, std::string_view verb, std::string_view argument) {
    CommandBuilder b(s.next_tag(), verb);
    b.raw(argument);
    return b.finish();
  };
  // The verb is looked for with spaces around it, behind the tag. NOOP matches neither and gets
  // NO, so the batch holds a refusal too.
  const auto answer_by_verb = [](const std::string& line) {
    const std::string tag = tag_of(line);
    if (line.find(" SELECT ") != std::string::npos)
      return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK done\r\n";
    if (line.find(" UID FETCH ") != std::string::npos)
      return "* 1 FETCH (UID 5 RFC822.SIZE 12)\r\n" + tag + " OK done\r\n";
    return tag + " NO never\r\n";
  };
  {
    asio::io_context io;
    ImapSession session = testing::scripted_session(io, Scripted{"", answer_by_verb});
    std::vector<Command> commands;
    commands.push_back(command(session, "SELECT", "INBOX"));
    commands.push_back(command(session, "UID FETCH", "5 (UID RFC822.SIZE)"));
    commands.push_back(command(session, "NOOP", ""));
    const auto answers = async::block_on(io, session.run_pipelined(std::move(commands)));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].ok());
    // The EXISTS and the UIDVALIDITY line, both sent before the SELECT's completion.
    EXPECT_EQ(answers[0].untagged.size(), 2u);
    EXPECT_EQ(code_number(answers[0], "UIDVALIDITY"), 7u);
    EXPECT_TRUE(answers[1].ok());
    ASSERT_EQ(answers[1].untagged.size(), 1u);
    EXPECT_EQ(answers[1].untagged[0].name, "FETCH");
    EXPECT_EQ(answers[2].outcome, Answer::Outcome::no);
    // The FETCH line belongs to the command before; NOOP got only its tagged NO.
    EXPECT_TRUE(answers[2].untagged.empty());
  }
  {
    asio::io_context io;
    // The last argument makes the server leave after its first answer. The second command still
    // gets an entry, marked broken, so answers and commands match by index.
    ImapSession session = testing::scripted_session(io, Scripted{"", answer_by_verb, true});
    std::vector<Command> commands;
    commands.push_back(command(session, "SELECT", "INBOX"));
    commands.push_back(command(session, "UID FETCH", "5 (UID RFC822.SIZE)"));
    const auto answers = async::block_on(io, session.run_pipelined(std::move(commands)));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].ok());
    EXPECT_EQ(answers[1].outcome, Answer::Outcome::broken);
  }
}

// Scripted servers behind TLS: what the sign-in does with greetings, busy
// and refused answers, and what a STARTTLS server slips in before the
// handshake.
TEST(ImapSession, ScriptedSignIns) {
  ASSERT_TRUE(dovecot().ready());
  const auto login_answer = [](std::string status) {
    // Captures `status` by value, as the reply outlives the call that makes it.
    return [status](const std::string& l) { return tag_of(l) + " " + status + "\r\n"; };
  };
  struct Case {
    const char* what;
    Security security;
    std::string greeting;
    std::function<std::string(const std::string&)> reply;
    std::optional<MailServerError> expected;
    std::vector<std::string> asked;  // the lines the server read, tags dropped; empty: not checked
  } cases[] = {
      {"PREAUTH still signs in",
       Security::tls,
       "* PREAUTH welcome\r\n",
       login_answer("OK in"),
       std::nullopt,
       {"LOGIN \"a\" \"b\"", "LOGOUT"}},
      {"capabilities are not consulted",
       Security::starttls,
       "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi\r\n",
       [](const std::string& l) {
         if (l.find("STARTTLS") != std::string::npos) return tag_of(l) + " OK go\r\n";
         return tag_of(l) + " OK in\r\n";
       },
       std::nullopt,
       {"STARTTLS", "LOGIN \"a\" \"b\"", "LOGOUT"}},
      {"BYE greeting, then gone", Security::tls, "* BYE closing\r\n", nullptr, not_a_mail_server("sign-in"), {}},
      {"busy by its code",
       Security::tls,
       "* OK hi\r\n",
       login_answer("NO [UNAVAILABLE] later"),
       MailServerError::other(std::string(kBusySignIn)),
       {}},
      {"busy by its words",
       Security::tls,
       "* OK hi\r\n",
       login_answer("NO Too many connections from your IP"),
       MailServerError::other(std::string(kBusySignIn)),
       {}},
      {"refused",
       Security::tls,
       "* OK hi\r\n",
       login_answer("NO [AUTHENTICATIONFAILED] no"),
       MailServerError::sign_in(),
       {}},
      {"LOGIN not understood",
       Security::tls,
       "* OK hi\r\n",
       login_answer("BAD what"),
       not_a_mail_server("sign-in"),
       {}},
      // A completion for the next command, sent in the clear right behind the
      // OK: kept, it would answer the LOGIN over TLS with a busy NO.
      {"bytes after the STARTTLS OK",
       Security::starttls,
       "* OK hi\r\n",
       [](const std::string& l) {
         if (l.find("STARTTLS") != std::string::npos) return tag_of(l) + " OK go\r\nz1 NO [UNAVAILABLE] injected\r\n";
         return tag_of(l) + " OK in\r\n";
       },
       std::nullopt,
       {"STARTTLS", "LOGIN \"a\" \"b\"", "LOGOUT"}},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    auto asked = std::make_shared<std::vector<std::string>>();
    // The scripted server shows Dovecot's leaf certificate, so the login below can pin it with
    // leaf_pin().
    Scripted script{c.greeting, nullptr, false, dovecot().certificates()};
    // An empty reply must stay empty: wrapped, it would look like a real one and throw
    // std::bad_function_call when called.
    if (c.reply) {
      script.reply = [asked, reply = c.reply](const std::string& line) {
        const std::string tag = tag_of(line);
        // min covers a line with nothing behind its tag, where substr would throw: 3 characters
        // that are all tag give position 3, not 4.
        std::string command = line.substr(std::min(line.size(), tag.size() + 1));
        if (!command.empty() && command.back() == '\r') command.pop_back();
        asked->push_back(command);
        return reply(line);
      };
    }
    // Tells the server after which line to go over to TLS: behind its OK to STARTTLS. The other
    // cases speak TLS from the first byte.
    if (c.security == Security::starttls)
      script.upgrade_after = [](const std::string& l) { return l.find("STARTTLS") != std::string::npos; };
    const auto port = serve(io, script);
    ImapLogin l{ImapLogin::Kind::password, "a", "b", {"127.0.0.1", port, c.security, dovecot().leaf_pin()}};
    EXPECT_EQ(async::block_on(io, check_imap_login(l)), c.expected) << c.what;
    if (!c.asked.empty()) {
      EXPECT_EQ(*asked, c.asked) << c.what;
    }
  }
}

TEST(ImapSession, RefusedTokenGetsAnEmptyAnswer) {
  ASSERT_TRUE(dovecot().ready());
  asio::io_context io;
  std::vector<std::string> lines;
  Scripted script{"* OK hi\r\n",
                  [&](const std::string& line) -> std::string {
                    lines.push_back(line);
                    // The reply goes by the number of lines read so far: 1 is the AUTHENTICATE, 2
                    // the token, 3 the empty line. The tagged NO comes only after that third line,
                    // so a client that didn't send it would wait for a completion in vain.
                    if (lines.size() == 1) return "+ \r\n";
                    if (lines.size() == 2) return "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n";
                    // The tag is fixed: z1 is the first tag of a session, as the check of lines[0]
                    // below confirms.
                    return "z1 NO [AUTHENTICATIONFAILED] invalid token\r\n";
                  },
                  false, dovecot().certificates()};
  const auto port = serve(io, script);
  ImapLogin l{ImapLogin::Kind::access_token,
              "ann@example.org",
              "tok",
              {"127.0.0.1", port, Security::tls, dovecot().leaf_pin()}};
  EXPECT_EQ(async::block_on(io, check_imap_login(l)), MailServerError::sign_in());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "z1 AUTHENTICATE XOAUTH2\r");
  // The token goes out only after the server's "+", on a line of its own. The recorded lines keep
  // their CR, so the comparison adds one.
  EXPECT_EQ(lines[1], crypto::base64_encode(net::xoauth2_string("ann@example.org", "tok")) + "\r");
  EXPECT_EQ(lines[2], "\r");
}

// Certificates the pin overrides and the built-in roots refuse.
TEST(ImapSession, PinnedCertificateNeedsNoNameOrDates) {
  ASSERT_TRUE(dovecot().ready());
  const auto expired = testing::make_expired_elsewhere(dovecot().dir());
  const auto pin = parse_fingerprint(testing::certificate_fingerprint(expired.cert));
  ASSERT_TRUE(pin);
  // The first two cases show the same certificate and differ only in the pin, so the pin decides.
  // In the third the pin is well formed but belongs to another certificate.
  struct Case {
    testing::CertificateFiles certificate;
    std::optional<Fingerprint> pin;
    std::optional<MailServerError> expected;
  } cases[] = {
      {expired, pin, std::nullopt},  // expired, self-signed, for another name: pinned, so fine
      {expired, std::nullopt, MailServerError::certificate()},
      {dovecot().certificates(), pin, MailServerError::certificate()},  // another certificate than the pinned one
  };
  for (const Case& c : cases) {
    asio::io_context io;
    const auto port =
        serve(io, {"* OK hi\r\n", [](const std::string& l) { return tag_of(l) + " OK in\r\n"; }, false, c.certificate});
    ImapLogin l{ImapLogin::Kind::password, "a", "b", {"127.0.0.1", port, Security::tls, c.pin}};
    // Failures print the certificate's file, as the cases have no text of their own.
    EXPECT_EQ(async::block_on(io, check_imap_login(l)), c.expected) << c.certificate.cert;
  }
}

}  // namespace
}  // namespace zqv::mail::imap
