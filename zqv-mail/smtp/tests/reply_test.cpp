/*
 * Tests the SMTP reply reader, the wording of mail server errors, the busy test and the session's
 * text helpers, on strings in memory without a connection. Reader cases go through read_all, which
 * hands a fresh reader the whole wire text and asks it once for a result. Accepted and refused
 * replies sit on both sides of the reader's limits for line count and line length.
 */
#include <gtest/gtest.h>

#include <string>

#include "zqv-mail/server_error.hpp"
#include "zqv-mail/smtp/reply.hpp"
#include "zqv-mail/smtp/session.hpp"

namespace zqv::mail {
namespace {

using State = smtp::ReplyReader::Next::State;

// With at_end true the reader is told that the stream is over, so an unfinished line is an error;
// with false the same line gives need_more.
smtp::ReplyReader::Next read_all(const std::string& wire, bool at_end = true) {
  smtp::ReplyReader reader;
  reader.feed(wire);
  return reader.next(at_end);
}

TEST(SmtpReply, ReadsMultiLineReplies) {
  auto ehlo = read_all("250-mail.example.org Hello\r\n250-AUTH PLAIN LOGIN\r\n250-8BITMIME   \r\n250 STARTTLS\r\n");
  ASSERT_EQ(ehlo.state, State::reply);
  EXPECT_EQ(ehlo.reply.code, 250);
  EXPECT_EQ(ehlo.reply.lines,
            (std::vector<std::string>{"mail.example.org Hello", "AUTH PLAIN LOGIN", "8BITMIME", "STARTTLS"}));

  // A code with nothing after it is a whole final line and still adds one empty entry to lines.
  auto bare = read_all("334\r\n");
  ASSERT_EQ(bare.state, State::reply);
  EXPECT_EQ(bare.reply.code, 334);
  EXPECT_EQ(bare.reply.lines, std::vector<std::string>{""});

  // The final line's code counts.
  auto mixed = read_all("250-one\n451 later\n");
  ASSERT_EQ(mixed.state, State::reply);
  EXPECT_EQ(mixed.reply.code, 451);

  // 64 continued lines and the final one make 65, the most the reader takes; the last refusal case
  // sends 66.
  std::string sixty_five;
  for (int i = 0; i < 64; ++i) sixty_five += "250-x\r\n";
  auto ok65 = read_all(sixty_five + "250 end\r\n");
  ASSERT_EQ(ok65.state, State::reply);
  EXPECT_EQ(ok65.reply.lines.size(), 65U);

  // The line end counts toward the limit: 4 + 4090 + 2 is 4096, and one more letter is refused
  // below.
  const std::string long_line = "250 " + std::string(4090, 'a') + "\r\n";  // 4096 bytes
  EXPECT_EQ(read_all(long_line).state, State::reply);
}

// Bytes that are not UTF-8 fail under the step "reading", while bad form and excess size fail
// under "the reply".
TEST(SmtpReply, Refusals) {
  struct Case {
    std::string wire;
    std::string step;
  } cases[] = {
      {"", "the reply"},
      {"250 partial", "the reply"},
      {"25\r\n", "the reply"},
      {"2x0 ok\r\n", "the reply"},
      {"250+ok\r\n", "the reply"},
      {"250 \xff\xfe\r\n", "reading"},
      {"250 " + std::string(4091, 'a') + "\r\n", "the reply"},
      {"250 " + std::string(5000, 'a'), "the reply"},
      {[] {
         std::string s;
         for (int i = 0; i < 65; ++i) s += "250-x\r\n";
         return s + "250 end\r\n";
       }(),
       "the reply"},
  };
  for (const Case& c : cases) {
    auto next = read_all(c.wire);
    ASSERT_EQ(next.state, State::error) << c.wire.substr(0, 40);
    EXPECT_EQ(next.step, c.step) << c.wire.substr(0, 40);
  }
  // Without the stream's end, a partial line waits for more.
  EXPECT_EQ(read_all("250-a\r\n250 par", false).state, State::need_more);
}

TEST(MailServerError, WordingAndBusyTest) {
  EXPECT_EQ(MailServerError::unreachable().display(), "the server could not be reached");
  EXPECT_EQ(MailServerError::certificate().display(), "the server's certificate is not trusted");
  EXPECT_EQ(MailServerError::sign_in().display(), "the server did not accept the sign-in");
  EXPECT_EQ(MailServerError::other("exactly this").display(), "exactly this");
  EXPECT_EQ(not_a_mail_server("greeting").display(), "the server did not behave like a mail server (greeting)");
  EXPECT_EQ(not_a_mail_server("").display(), "the server did not behave like a mail server ()");

  struct Case {
    const char* text;
    bool busy;
  } cases[] = {
      {"[UNAVAILABLE] whatever comes", true},
      {"[unavailable] x", true},
      {"[AUTHENTICATIONFAILED] Invalid credentials", false},
      {"TOO MANY CONNECTIONS", true},
      {"Throttled", true},
      {"rate limit exceeded", true},
      {"server overloaded", true},
      {"[SERVERBUG] oops", true},
      {"INUSE", false},
      {"try later", false},
      {"Temporarily unavailable", true},
      {"ÉTAT: TRY AGAIN ÀPRÈS", true},
      {"", false},
  };
  // Letter case does not matter, but a bare INUSE or "try later" is not taken as busy.
  for (const Case& c : cases) EXPECT_EQ(is_busy_reply(c.text), c.busy) << c.text;
}

}  // namespace
}  // namespace zqv::mail

namespace zqv::mail::smtp {
namespace {

// Lone LF, lone CR and CRLF each become one CRLF, and a last line without an end gets one. The NUL
// case gives its length, 4, because a string built from the bare literal would stop at the NUL.
TEST(SmtpSession, DataText) {
  struct Case {
    std::string message;
    std::string payload;
  } cases[] = {
      {"", ".\r\n"},
      {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd\r\n.\r\n"},
      {"a\n\n", "a\r\n\r\n.\r\n"},
      {".hidden\n..two\nx.y", "..hidden\r\n...two\r\nx.y\r\n.\r\n"},
      {std::string("n\0ul", 4), "n ul\r\n.\r\n"},
      {"\xc3\xa4\n", "\xc3\xa4\r\n.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(smtp_data_text(c.message), c.payload) << c.message;
}

TEST(SmtpSession, Extensions) {
  Reply r{250, {"STARTTLS", "AUTH=login", "auth plain xoauth2", "SIZE 100", ""}};
  auto ext = read_extensions(r);
  EXPECT_FALSE(ext.starttls);  // the first line is the greeting
  // Two AUTH lines, one written with an equals sign, add up to one list in order of appearance.
  EXPECT_EQ(ext.auth_mechanisms, (std::vector<std::string>{"LOGIN", "PLAIN", "XOAUTH2"}));
  auto tls = read_extensions({250, {"mail", "starttls", "AUTH LOGIN PLAIN"}});
  EXPECT_TRUE(tls.starttls);
  EXPECT_TRUE(auth_offers_login(tls.auth_mechanisms));
  EXPECT_FALSE(auth_offers_login({"login", "PLAIN"}));
}

TEST(SmtpSession, UnexpectedReplies) {
  EXPECT_EQ(smtp_unexpected_reply({450, {"busy"}}),
            (SmtpError{SmtpError::Kind::other, "the server could not take the message just now (450)"}));
  // A 5xx code becomes a refusal with the first line's words, where tabs, the control byte and
  // runs of spaces shrink to one space.
  EXPECT_EQ(smtp_unexpected_reply({550, {"no   such\tuser \x01 here  ", "second"}}),
            (SmtpError{SmtpError::Kind::refused, "550 no such user here"}));
  EXPECT_EQ(smtp_refusal_text({554, {}}), "554");
  // The cut is at 160 letters of text; the code and its space come on top, 164 in all.
  EXPECT_EQ(smtp_refusal_text({554, {std::string(300, 'x')}}), "554 " + std::string(160, 'x'));
}

}  // namespace
}  // namespace zqv::mail::smtp
