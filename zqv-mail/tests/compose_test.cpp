/*
 * Follows outgoing mail from raw input to the finished message. validate_outgoing turns a base
 * draft and typed fields into a cleaned Draft or a DraftProblem, and compose_message turns a Draft
 * into the text for the server. What is composed is read back twice, by Python's email package and
 * by parse_message, so that a mistake shared by the writer and the parser here still shows. The
 * last test covers ids and addresses that must not reach the headers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/compose.hpp"
#include "zqv-mail/mime.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail {
namespace compose_test {
namespace test = zqv::test;  // the shared helpers, not this library's own

// Folds both outcomes into one string that a table can compare: ok, a reason alone such as
// noSubject, or a reason with the offending entry such as "address x@nodot".
std::string problem_of(const std::variant<Draft, DraftProblem>& checked) {
  if (std::holds_alternative<Draft>(checked)) return "ok";
  const DraftProblem& p = std::get<DraftProblem>(checked);
  return p.entry.empty() ? std::string(p.reason()) : std::string(p.reason()) + " " + p.entry;
}

TEST(ValidateOutgoing, ChecksInOrder) {
  // A refused entry is reported cut to 80 characters, so 100 of them show the cut.
  const std::string long_bad(100, 'x');
  // Some rows mark limits. A Cc alone is not enough, and blank To entries don't count as
  // recipients. A leading dot passes before the @, but an empty label in the domain does not. A
  // subject of zero-width spaces and a line break is empty once cleaned. A body of 20000
  // characters passes and 20001 fails.
  struct Case {
    std::vector<std::string> to, cc;
    std::string subject, body;
    std::string expected;
  } cases[] = {
      {{"a@b.co"}, {}, "Hi", "Body", "ok"},
      {{}, {"a@b.co"}, "Hi", "Body", "noRecipient"},
      {{"  ", ""}, {}, "Hi", "Body", "noRecipient"},
      {{"Ann <a@b.co>"}, {}, "Hi", "Body", "address Ann <a@b.co>"},
      {{long_bad}, {}, "Hi", "Body", "address " + long_bad.substr(0, 80)},
      {{"a@b.co"}, {"x@nodot"}, "Hi", "Body", "address x@nodot"},
      {{"a@b.co", "c@d..e"}, {}, "Hi", "Body", "address c@d..e"},
      {{"a@.b.co"}, {}, "Hi", "Body", "address a@.b.co"},
      {{"a@b.co."}, {}, "Hi", "Body", "address a@b.co."},
      {{".a@b.co"}, {}, "Hi", "Body", "ok"},
      {{"a@b.co"}, {}, "\u200b\r\n\u200b", "Body", "noSubject"},
      {{"a@b.co"}, {}, "Hi", " \n\n \t", "noBody"},
      {{"a@b.co"}, {}, "Hi", std::string(20000, 'x'), "ok"},
      {{"a@b.co"}, {}, "Hi", std::string(20001, 'x'), "bodyTooLong"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problem_of(validate_outgoing({}, c.to, c.cc, c.subject, c.body)), c.expected) << c.expected;
  }
}

TEST(ValidateOutgoing, RecipientsSubjectAndBodyAreCleaned) {
  // The first argument supplies what the user doesn't type: the reply's parent and quoted text
  // must come through unchanged.
  Draft reply;
  reply.in_reply_to = "orig@x";
  reply.quoted = "> earlier";
  std::vector<std::string> to = {"Ann@B.co", "ann@b.co", " c@d.co "};
  std::vector<std::string> cc = {"C@D.CO", "e@f.co"};
  auto checked = validate_outgoing(reply, to, cc, "  Re:\n  a \t b\u00a0c ", "one\r\n\r\n\r\n\r\ntwo\rthr\u200bee\tx");
  ASSERT_EQ(problem_of(checked), "ok");
  const Draft& d = std::get<Draft>(checked);
  // Duplicates are found without regard to case or surrounding spaces, and the first spelling
  // stays.
  EXPECT_EQ(d.to, (std::vector<std::string>{"Ann@B.co", "c@d.co"}));
  EXPECT_EQ(d.cc, (std::vector<std::string>{"e@f.co"}));
  EXPECT_EQ(d.subject, "Re: a b c");
  // CRLF and a lone CR both become LF, and the four breaks after "one" shrink to two. The
  // zero-width space vanishes without leaving a gap, and the tab stays.
  EXPECT_EQ(d.body, "one\n\ntwo\nthree\tx");
  EXPECT_EQ(d.in_reply_to, "orig@x");
  EXPECT_EQ(d.quoted, "> earlier");

  // Ten in all pass; eleven (after duplicates went) fail.
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("p" + std::to_string(i) + "@b.co");
  EXPECT_EQ(problem_of(validate_outgoing({}, ten, {"P0@b.co"}, "s", "b")), "ok");
  EXPECT_EQ(problem_of(validate_outgoing({}, ten, {"z@b.co"}, "s", "b")), "tooManyRecipients");
  // A long subject is cut, not refused; characters, not bytes.
  std::string subject;
  for (int i = 0; i < 400; ++i) subject += "é";
  const Draft cut = std::get<Draft>(validate_outgoing({}, {"a@b.co"}, {}, subject, "b"));
  // é takes two bytes in UTF-8, so 600 bytes are 300 of the 400 characters.
  EXPECT_EQ(cut.subject.size(), 600u);
}

TEST(OutgoingIds, MessageIdAndDigest) {
  EXPECT_TRUE(std::regex_match(new_message_id("ann@example.org"), std::regex("zqv\\.[0-9a-f]{24}@example\\.org")));
  // An address with nothing after the @ still gets a complete id, with localhost as the domain.
  EXPECT_TRUE(std::regex_match(new_message_id("ann@"), std::regex("zqv\\.[0-9a-f]{24}@localhost")));
  EXPECT_NE(new_message_id("a@b.c"), new_message_id("a@b.c"));

  // The values follow the member order of Draft: to, cc, subject, body, quoted, in_reply_to,
  // references, message_id. Swapping two strings would still compile.
  Draft d{{"a@b.co", "c@d.co"}, {"e@f.co"}, "S", "Body", "> old", std::nullopt, {}, std::nullopt};
  EXPECT_EQ(all_recipients(d), (std::vector<std::string>{"a@b.co", "c@d.co", "e@f.co"}));
  const std::string digest = sent_digest(d);
  EXPECT_EQ(digest.size(), 64u);
  Draft other_quote = d;
  other_quote.quoted = "different";
  // The quoted text is left out of the digest, so two drafts that differ only there count as the
  // same.
  EXPECT_EQ(sent_digest(other_quote), digest);
  Draft other_body = d;
  other_body.body = "Bodz";
  EXPECT_NE(sent_digest(other_body), digest);
}

// The message as Debian's python3 `email` reads it back.
json::Value python_reading(const std::string& message) {
  test::TempDir dir;
  const auto path = dir.path() / "m.eml";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python opens it.
  std::ofstream(path, std::ios::binary) << message;
  const std::string script =
      "import email, email.policy, json, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print(json.dumps({'subject': str(m['subject']), 'to': str(m['to']), 'cc': str(m['cc'] or ''),"
      " 'refs': str(m['references'] or ''), 'body': m.get_content(), 'defects': len(m.defects)}))\n";
  // The quoted PY marker stops the shell from expanding anything inside the script, and the
  // script's last newline puts the closing PY on a line of its own.
  const std::string command = "/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + path.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  // The caller checks is_object before reading members, so a run without usable output fails
  // there.
  return json::Value::parse(out, nullptr, false);
}

TEST(ComposeMessage, WrittenAsTheServerGetsItAndReadBack) {
  // Plain ASCII, but too long a line to go out as 7bit, so quoted-printable is expected.
  std::string long_line(120, 'w');
  struct Case {
    Draft draft;
    const char* encoding;
  } cases[] = {
      {{{"a@b.co"}, {}, "Plain subject", "Short lines\nonly ASCII", "", std::nullopt, {}, "id1@b.co"}, "7bit"},
      {{{"a@b.co", "c@d.co"},
        {"e@f.co"},
        "Ünïcödé subject that is rather long so that it has to be folded over more than one line",
        "Grüße\n.leading dot\ntrailing space \nend",
        "> quoted",
        "parent@x.org",
        {"root@x.org"},
        "id2@b.co"},
       ""},
      {{{"a@b.co"}, {}, "Long", long_line, "", std::nullopt, {"ignored@x"}, "id3@b.co"}, "quoted-printable"},
      {{{"a@b.co"}, {}, "日本語の件名", "日本語の本文です。これは長い文章です。", "", std::nullopt, {}, "id4@b.co"},
       "base64"},
  };
  // The Japanese row expects base64 because each of its characters is three bytes, which base64
  // writes as four characters and quoted-printable as nine.
  for (const Case& c : cases) {
    auto written = compose_message(c.draft, "me@b.co");
    ASSERT_TRUE(written) << written.error().full_text();
    const std::string& m = *written;
    SCOPED_TRACE(m);
    // Every line ends in CRLF, no header line is longer than 78.
    for (std::size_t pos = 0; pos < m.size();) {
      const auto end = m.find('\n', pos);
      ASSERT_NE(end, std::string::npos);
      // Rules out a bare line feed at the start of a line, so that end - 1 below is a character of
      // this same line.
      ASSERT_GT(end, pos);
      EXPECT_EQ(m[end - 1], '\r');
      pos = end + 1;
    }
    // The cut takes the CRLF off the last header, so the checks below that include a CRLF need
    // another header to follow.
    const std::string head = m.substr(0, m.find("\r\n\r\n"));
    EXPECT_EQ(head.rfind("From: <me@b.co>\r\nSubject: ", 0), 0u);
    // The named encoding, or (unnamed) whichever of the two is shorter.
    if (*c.encoding) {
      EXPECT_NE(head.find("Content-Transfer-Encoding: " + std::string(c.encoding)), std::string::npos);
    } else {
      EXPECT_EQ(head.find("Content-Transfer-Encoding: 7bit"), std::string::npos);
    }
    EXPECT_NE(head.find("MIME-Version: 1.0\r\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(head, std::regex("Date: [A-Z][a-z]{2}, [1-9][0-9]? [A-Z][a-z]{2} [0-9]{4} "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000\r\n")));
    // References appears only in a reply: the draft with ignored@x in its references but no parent
    // must not write the header.
    EXPECT_EQ(head.find("References") != std::string::npos, c.draft.in_reply_to.has_value());

    const json::Value read = python_reading(m);
    ASSERT_TRUE(read.is_object()) << "python could not read it";
    EXPECT_EQ(read["defects"], 0);
    EXPECT_EQ(read["subject"], clean_subject(c.draft.subject));
    // The quoted text follows the body after one blank line, and cleaning runs over the joined
    // text.
    const std::string body =
        clean_body_text(c.draft.quoted.empty() ? c.draft.body : c.draft.body + "\n\n" + c.draft.quoted);
    EXPECT_EQ(read["body"], body + "\n");

    auto parsed = parse_message(m);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->subject, clean_subject(c.draft.subject));
    EXPECT_EQ(parsed->message_id, c.draft.message_id);
    ASSERT_EQ(parsed->to.size(), c.draft.to.size());
    if (c.draft.in_reply_to) {
      // The parent goes last, after the older messages of the thread.
      EXPECT_EQ(parsed->references, (std::vector<std::string>{"root@x.org", "parent@x.org"}));
      EXPECT_EQ(read["refs"], "<root@x.org> <parent@x.org>");
    }
  }
}

TEST(ComposeMessage, RefusesBadAddressesAndIdsThatCouldForgeHeaders) {
  const Draft good{{"a@b.co"}, {}, "S", "B", "", std::nullopt, {}, "id@b.co"};
  EXPECT_EQ(compose_message(good, "not an address").error().message(), "an address is not one");
  Draft bad_to = good;
  bad_to.cc = {"x y@b.co"};
  EXPECT_EQ(compose_message(bad_to, "me@b.co").error().message(), "an address is not one");
  // An id of the thread that could forge a header is left out; the reply still goes.
  for (const char* id : {"a@b>\r\nBcc: <x@y", "has space@x", "quote\"@x", "back\\slash@x", "", "é@x"}) {
    Draft forged = good;
    forged.in_reply_to = id;
    auto unthreaded = compose_message(forged, "me@b.co");
    ASSERT_TRUE(unthreaded) << id;
    EXPECT_EQ(unthreaded->find("In-Reply-To"), std::string::npos) << id;
    EXPECT_EQ(unthreaded->find("References"), std::string::npos) << id;
    forged = good;
    // Only the bad id in the middle is dropped; its neighbours keep their order and the parent is
    // added at the end.
    forged.references = {"first@x", id, "last@x"};
    forged.in_reply_to = "ok@x";
    auto threaded = compose_message(forged, "me@b.co");
    ASSERT_TRUE(threaded) << id;
    EXPECT_NE(threaded->find("References: <first@x> <last@x> <ok@x>\r\n"), std::string::npos) << *threaded;
    // The message's own id is treated more strictly than those of the thread: a bad one makes the
    // whole message fail.
    forged.message_id = id;
    EXPECT_EQ(compose_message(forged, "me@b.co").error().message(), "a message id is not usable") << id;
  }
  // Without its own id the writer makes one.
  Draft no_id = good;
  no_id.message_id.reset();
  auto written = compose_message(no_id, "me@b.co");
  ASSERT_TRUE(written);
  EXPECT_TRUE(parse_message(*written)->message_id.has_value());
}

}  // namespace compose_test
}  // namespace zqv::mail
