// Servers that take the connection and then say nothing: every wait of the
// opening ends on its own 20 seconds as unreachable. The cases run side by
// side, so the test lasts about one wait.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/integration/certificates.hpp"
#include "zqv-mail/integration/scripted_server.hpp"
#include "zqv-mail/smtp/session.hpp"

namespace zqv::mail {
namespace {

namespace asio = boost::asio;
using testing::Scripted;
using testing::serve;

enum class Protocol { imap, smtp };

// `script` is the server's side, `protocol` and `security` choose the client's; `what` only names
// the case when it fails.
struct Case {
  const char* what;
  Protocol protocol;
  Security security;
  Scripted script;
};

// True when the opening gave up as unreachable.
bool unreachable(const Case& c, const std::optional<Fingerprint>& pin) {
  // Each case has its own io_context, which runs both the scripted server and the client, so the
  // parallel threads share no connection state.
  asio::io_context io;
  const auto port = serve(io, c.script);
  const ServerEndpoint endpoint{"127.0.0.1", port, c.security, pin};
  if (c.protocol == Protocol::imap) {
    const imap::ImapLogin login{imap::ImapLogin::Kind::password, "a", "b", endpoint};
    return async::block_on(io, imap::check_imap_login(login)) == MailServerError::unreachable();
  }
  const smtp::SmtpLogin login{smtp::SmtpLogin::Kind::password, "a@example.org", "b", endpoint};
  auto sent = async::block_on(io, smtp::send_via_smtp(login, "a@example.org", {"b@example.org"}, "x"));
  return sent && sent->kind == smtp::SmtpError::Kind::unreachable;
}

TEST(SilentServers, EachWaitEndsAsUnreachable) {
  zqv::test::TempDir dir;
  const auto cert = testing::make_test_certificates(dir.path());
  const auto pin = parse_fingerprint(testing::certificate_fingerprint(cert.cert));
  // Without a reply function the server goes straight to `hold`. The open connection matters: a
  // close would end the client's wait early.
  const auto quiet = [](std::string greeting = {}) {
    Scripted s;
    s.greeting = std::move(greeting);
    s.hold = true;
    return s;
  };
  // A certificate without `upgrade_after` means TLS from the first byte, so handshake and greeting
  // succeed and the wait falls on the sign-in.
  Scripted imap_login_unanswered{"* OK hi\r\n", [](const std::string&) { return std::string(); }, false, cert};
  imap_login_unanswered.hold = true;
  Scripted smtp_ehlo_unanswered{"220 hi\r\n", [](const std::string&) { return std::string(); }};
  smtp_ehlo_unanswered.hold = true;
  const Case cases[] = {
      {"IMAP greeting", Protocol::imap, Security::starttls, quiet()},
      {"IMAP TLS handshake", Protocol::imap, Security::tls, quiet()},
      {"IMAP sign-in", Protocol::imap, Security::tls, imap_login_unanswered},
      {"SMTP greeting", Protocol::smtp, Security::starttls, quiet()},
      {"SMTP TLS handshake", Protocol::smtp, Security::tls, quiet()},
      {"SMTP EHLO", Protocol::smtp, Security::starttls, smtp_ehlo_unanswered},
  };
  // The threads refer to `cases` and `pin`, so this vector has to be declared after them: its
  // futures are destroyed first and wait for their threads.
  std::vector<std::future<bool>> runs;
  const auto started = std::chrono::steady_clock::now();
  // The async policy forces a thread for each case; deferred runs would go one after another in
  // get(), about 6 x 20 = 120 seconds.
  for (const Case& c : cases)
    runs.push_back(std::async(std::launch::async, [&c, &pin] { return unreachable(c, pin); }));
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_TRUE(runs[i].get()) << cases[i].what;
  const auto took = std::chrono::steady_clock::now() - started;
  // Guards against an opening that fails at once, which could also count as unreachable. The bound
  // is a second under the 20 to allow some slack.
  EXPECT_GE(took, std::chrono::seconds(19));
}

}  // namespace
}  // namespace zqv::mail
