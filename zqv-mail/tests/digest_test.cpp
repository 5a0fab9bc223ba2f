/*
 * Checks how received mail is turned into plain data. digest_fetched_message and
 * open_fetched_message read the same raw messages and have to agree on text and attachments, and
 * Python's email package serves as an outside reference for the headers. The remaining tests cover
 * the steps beneath: unfolding and decoding subjects, building snippets, filtering characters,
 * checking addresses and converting a part's text to UTF-8. Input comes from a stored message,
 * from a nested one written out here, or from the small message helper.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/digest.hpp"
#include "zqv-mail/mime.hpp"
#include "zqv-mail/tests/eml_fixture.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail {
namespace {

// The headers must come without a final CRLF, since the helper adds it along with the blank line.
// The body gets a CRLF too, which a text part may keep.
std::string message(const std::string& headers, const std::string& body = "body") {
  return headers + "\r\n\r\n" + body + "\r\n";
}

TEST(Digest, FixtureHeadersPartsAndCues) {
  auto d = digest_fetched_message(test::eml_fixture("newsletter.eml"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->subject, "R\u00e9sum\u00e9 report");  // the second Subject counts
  EXPECT_EQ(d->from_name, "Ann Example");
  EXPECT_EQ(d->from_addr, "ann@example.com");
  EXPECT_EQ(d->to, (std::vector<std::string>{"me@example.com", "carl@example.com"}));
  EXPECT_EQ(d->cc, std::vector<std::string>{"dee@example.com"});
  EXPECT_EQ(d->date, 1699981200);  // 12:00 at -0500 is 17:00 UTC
  EXPECT_EQ(d->message_id, "abc@example.com");
  EXPECT_EQ(d->in_reply_to, std::vector<std::string>{"parent@example.com"});
  EXPECT_EQ(d->references, (std::vector<std::string>{"root@example.com", "parent@example.com"}));
  EXPECT_EQ(d->text, "Caf\u00e9");
  EXPECT_TRUE(d->has_html);
  ASSERT_EQ(d->calendar_parts.size(), 1u);
  EXPECT_EQ(d->calendar_parts[0], "BEGIN:VCALENDAR\r\nEND:VCALENDAR");
  ASSERT_EQ(d->attachments.size(), 3u);
  EXPECT_EQ(d->attachments[0].content_type, "image/png");
  EXPECT_EQ(d->attachments[1].name, "invite.ics");
  // A type without a subtype keeps its slash, with nothing after it.
  EXPECT_EQ(d->attachments[2].content_type, "application/");
  EXPECT_EQ(d->attachments[2].size, 3u);
  EXPECT_TRUE(d->bulk_precedence);
  EXPECT_FALSE(d->auto_submitted);
  EXPECT_TRUE(d->important);  // Importance is not "high", X-Priority begins with 1
  EXPECT_FALSE(d->list_unsubscribe);
}

// The Mail page opens a message with the attachments the digest lists.
TEST(Digest, OpenedMessageListsTheDigestsAttachments) {
  const std::string raw = test::eml_fixture("newsletter.eml");
  const auto opened = open_fetched_message(raw);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->body.text, "Caf\u00e9");
  // Joins the compared fields into one string per attachment, with a dash for a missing name: an
  // unnamed PNG of 3 bytes becomes "- image/png 3". A mismatch then prints readably.
  auto listed = [](const std::vector<AttachmentInfo>& list) {
    std::vector<std::string> out;
    for (const AttachmentInfo& a : list)
      out.push_back(a.name.value_or("-") + " " + a.content_type + " " + std::to_string(a.size));
    return out;
  };
  const auto digest = digest_fetched_message(raw);
  ASSERT_TRUE(digest);
  EXPECT_EQ(listed(opened->attachments), listed(digest->attachments));
  EXPECT_EQ(opened->attachments.size(), 3u);
  // Empty input gives no message at all, not an empty one.
  EXPECT_FALSE(open_fetched_message(""));
}

// An invitation with its calendar as an alternative, carrying a forwarded message.
const std::string kInviteAndForward =
    "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: Fwd: Lunch plans\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
    "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
    "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee below.\r\n"
    "--a\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"
    "--a--\r\n"
    "--m\r\nContent-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n"
    "From: Bo <bo@example.com>\r\nTo: ann@example.com\r\nSubject: Lunch plans\r\n"
    "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n\r\nSee you at noon.\r\n"
    "--m--\r\n";

// The outer multipart holds an alternative, made of plain text and a calendar, followed by the
// forwarded message. The calendar is another form of the text and so is no attachment, while the
// forwarded message is one even though it is marked inline.
TEST(Digest, AForwardedMessageIsAnAttachmentReadLikeAnyMessageAndAnInvitationsCalendarIsNot) {
  const auto digest = digest_fetched_message(kInviteAndForward);
  ASSERT_TRUE(digest);
  // Only the outer text counts; the forwarded "See you at noon." must not leak in. The line break
  // before a boundary belongs to the boundary, so none is left at the end.
  EXPECT_EQ(digest->text, "See below.");
  // Though not listed as an attachment, the calendar is still collected for whoever handles
  // invitations.
  ASSERT_EQ(digest->calendar_parts.size(), 1u);
  ASSERT_EQ(digest->attachments.size(), 1u);
  EXPECT_EQ(digest->attachments[0].content_type, "message/rfc822");
  // The part carries no file name, so one is made from the forwarded subject.
  EXPECT_EQ(digest->attachments[0].name, "Lunch plans.eml");
  EXPECT_GT(digest->attachments[0].size, 0u);

  const auto opened = open_fetched_message(kInviteAndForward);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->body.text, "See below.");
  ASSERT_EQ(opened->forwarded.size(), 1u);
  const ForwardedMessage& forwarded = opened->forwarded[0];
  EXPECT_EQ(forwarded.from, "Bo <bo@example.com>");
  EXPECT_EQ(forwarded.to, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(forwarded.subject, "Lunch plans");
  EXPECT_EQ(forwarded.date, 1797325200);
  EXPECT_EQ(text::trim(forwarded.text), "See you at noon.");
}

TEST(Digest, CueTable) {
  // The flags follow the order of the struct. Header names match in any case; Precedence counts as
  // bulk for list but not for junk. Auto-Submitted counts even without a value, unless it says no
  // in any case. Importance: HIGH is enough despite an X-Priority of 5, and an X-Priority of 2 is
  // not.
  struct Case {
    const char* headers;
    bool list, bulk, automated, important;
  } cases[] = {
      {"precedence: list", false, true, false, false},
      {"Precedence: junk", false, false, false, false},
      {"List-Unsubscribe: <mailto:x@y.z>", true, false, false, false},
      {"Auto-Submitted:", false, false, true, false},
      {"Auto-Submitted: auto-replied", false, false, true, false},
      {"Auto-Submitted: NO", false, false, false, false},
      {"Importance: HIGH\r\nX-Priority: 5", false, false, false, true},
      {"X-Priority: 2", false, false, false, false},
  };
  for (const Case& c : cases) {
    auto d = digest_fetched_message(message(std::string("From: a@b.c\r\n") + c.headers));
    ASSERT_TRUE(d) << c.headers;
    EXPECT_EQ(d->list_unsubscribe, c.list) << c.headers;
    EXPECT_EQ(d->bulk_precedence, c.bulk) << c.headers;
    EXPECT_EQ(d->auto_submitted, c.automated) << c.headers;
    EXPECT_EQ(d->important, c.important) << c.headers;
  }
  // A From without a display name and a message without a Date leave those fields unset instead of
  // filling in a default.
  auto bare = digest_fetched_message(message("From: bare@example.com"));
  EXPECT_FALSE(bare->from_name.has_value());
  EXPECT_FALSE(bare->date.has_value());
  // In a message of a single part the final CRLF belongs to the body and is kept.
  EXPECT_EQ(bare->text, "body\r\n");
}

// Debian's python3 email package reads the same headers the same way.
TEST(Digest, HeadersAgreeWithPythonEmail) {
  if (!std::ifstream("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string path = std::string(ZQV_MAIL_TEST_DATA) + "/eml/newsletter.eml";
  // Takes the last Subject, as the digest does, and prints the date as seconds since 1970 so that
  // time zones drop out of the comparison.
  const std::string script =
      "import email, email.policy, email.utils, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "subject = [v for k, v in m.items() if k.lower() == 'subject'][-1]\n"
      "print(str(subject))\n"
      "print(m['from'].addresses[0].display_name)\n"
      "print(m['from'].addresses[0].addr_spec)\n"
      "print(','.join(a.addr_spec for a in m['to'].addresses))\n"
      "print(int(email.utils.parsedate_to_datetime(m['date']).timestamp()))\n"
      "print(str(m['message-id']).strip('<>'))\n";
  // The script travels in an environment variable. The shell expands it once inside the double
  // quotes and doesn't interpret the result, so the quotes in the script need no escaping.
  const std::string command = "/usr/bin/python3 -c \"$ZQV_ORACLE\" '" + path + "'";
  ::setenv("ZQV_ORACLE", script.c_str(), 1);
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[1024];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
  }
  auto d = digest_fetched_message(test::eml_fixture("newsletter.eml"));
  ASSERT_TRUE(d);
  std::string to;
  for (const auto& a : d->to) to += (to.empty() ? "" : ",") + a;
  // One field a line, in the order the script prints them, so the two must change together. The
  // optional fields are read directly and rely on the stored message having them.
  const std::string ours = d->subject + "\n" + *d->from_name + "\n" + *d->from_addr + "\n" + to + "\n" +
                           std::to_string(*d->date) + "\n" + *d->message_id + "\n";
  EXPECT_EQ(out, ours);
}

// A Subject's folding is undone before its encoded words are decoded; a line
// break inside an encoded word's text stands for a space, so the words on
// either side of it stay apart (and no header can be made out of it).
TEST(Digest, SubjectUnfoldedThenDecoded) {
  // In the third row =0A is a line feed inside the encoded text and becomes a space. In the last
  // row the fold lies between two encoded words, where white space doesn't count, so Invoi and ce
  // join. The row before it keeps its space because the underscore is part of the encoded text.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"=?UTF-8?B?SW52b2ljZSA0NzExCkJjYzogeEB5Lno=?=", "Invoice 4711 Bcc: x@y.z"},
      {"=?UTF-8?B?SW52b2ljZSA0NzExDQpCY2M6IHhAeS56?=", "Invoice 4711 Bcc: x@y.z"},
      {"=?UTF-8?Q?Invoice_4711=0ABcc:_x@y.z?=", "Invoice 4711 Bcc: x@y.z"},
      {"Invoice\r\n 4711", "Invoice 4711"},
      {"=?UTF-8?Q?Invoice_?=\r\n =?UTF-8?Q?4711?=", "Invoice 4711"},
      {"=?UTF-8?Q?Invoi?=\r\n\t=?UTF-8?Q?ce?=", "Invoice"},
  };
  for (const auto& [header, subject] : cases) {
    auto d = digest_fetched_message(message("From: a@b.c\r\nSubject: " + header));
    ASSERT_TRUE(d) << header;
    EXPECT_EQ(d->subject, subject) << header;
  }
}

TEST(BuildSnippet, Lines) {
  // Blank and quoted lines are skipped, the "-- " line ends the text, and what remains is joined
  // with single spaces.
  EXPECT_EQ(build_snippet("Hi Ann,\r\n\r\n> quoted\nThanks\n-- \nSig line", 300), "Hi Ann, Thanks");
  EXPECT_EQ(build_snippet("abcdef", 5), "abcde");
  // The joining space counts towards the limit: "ab cd" already makes five, so nothing of "ef"
  // fits.
  EXPECT_EQ(build_snippet("ab\ncd\nef", 5), "ab cd");
  EXPECT_EQ(build_snippet("\n\n", 5), "");
  // The limit counts characters, not bytes: these three take nine bytes.
  EXPECT_EQ(build_snippet("日本語のテキスト", 3), "日本語");
}

TEST(TextFilters, Table) {
  // The filters differ in what they do with a zero-width space: this one removes it, the next
  // turns it into a space, and controls_to_spaces leaves it alone.
  EXPECT_EQ(safe_one_line_chars("a\u200Bb\nc"), "ab c");
  EXPECT_EQ(scrub_invisible_chars("a\u200Bb"), "a b");
  EXPECT_EQ(controls_to_spaces("a\u200Bb\tc"), "a\u200Bb c");
  // The control character U+0085 goes, while the no-break space stays.
  EXPECT_EQ(safe_body_chars("a\r\nb\u0085\u00a0"), "a\nb\u00a0");
  // The limit applies to what is kept. Cutting to five characters first would leave only "abc".
  EXPECT_EQ(strip_control_chars("a\nb\nc\nd\ne\nf\n", 5), "abcde");
  EXPECT_EQ(strip_control_chars("abc", 0), "");
  // Four line breaks shrink to two, the soft hyphen and the bell character vanish, and the tab
  // stays.
  EXPECT_EQ(clean_body_text("a\r\n\r\n\r\n\rb\u00ad\u0007\tc"), "a\n\nb\tc");
  EXPECT_EQ(strip_fingerprint_separators("AA:BB-CC DD"), "AABBCCDD");

  EXPECT_TRUE(is_email_address("a@b.c"));
  EXPECT_TRUE(is_email_address(".a@b.c"));
  // Each entry breaks one rule, among them a missing or second @, an empty label in the domain, a
  // space, a quoted local part and a letter outside ASCII.
  for (const char* bad :
       {"ab.c", "@b.c", "a@b", "a@.b.c", "a@b..c", "a@b.c.", "a b@c.d", "a@b@c.d", "\"a\"@b.c", "ä@b.c"}) {
    EXPECT_FALSE(is_email_address(bad)) << bad;
  }
  // Mail addresses allow at most 64 characters before the @, so 65 is the first length to fail.
  EXPECT_FALSE(is_email_address(std::string(65, 'a') + "@b.c"));

  // Outer spaces and doubled brackets are both stripped; a space inside the brackets, as below,
  // makes the id unusable.
  EXPECT_EQ(strip_angle_brackets("  <<id@x>> "), "id@x");
  EXPECT_FALSE(strip_angle_brackets("<a b@x>"));
  EXPECT_FALSE(strip_angle_brackets("<>"));
  EXPECT_FALSE(strip_angle_brackets(std::string(256, 'a')));
  // Keeps the entries of the first list that the second lacks, ignoring case: a@X removes A@x and
  // C@x removes c@x.
  EXPECT_EQ(retain_unlisted_ci({"A@x", "b@x", "c@x"}, {"a@X", "C@x"}), std::vector<std::string>{"b@x"});
}

// A text part's text by declared charset and transfer encoding: text that
// needs no conversion is taken as decoded, the rest is converted, and both
// end at a NUL and come out valid UTF-8.
TEST(ParseMessage, TextOfAPartByCharsetAndEncoding) {
  struct Case {
    const char* charset;
    const char* encoding;
    std::string body;
    std::string text;
  };
  // The row with a NUL gives its length, 7, because a plain literal would end at the NUL and never
  // test the cut. A lone E9 byte is invalid UTF-8 and is dropped, but under iso-8859-1 it is é and
  // becomes the two bytes C3 A9. Under us-ascii, bytes above 127 are dropped.
  const std::vector<Case> cases{
      {"utf-8", "8bit", "caf\xC3\xA9 ok", "caf\xC3\xA9 ok"},
      {"UTF-8", "quoted-printable", "caf=C3=A9 ok", "caf\xC3\xA9 ok"},
      {"utf-8", "base64", "aMOpbGxvAHRhaWw=", "h\xC3\xA9llo"},
      {"utf-8", "8bit", std::string("one\0two", 7), "one"},
      {"utf-8", "8bit", "caf\xE9 ok", "caf ok"},
      {"us-ascii", "7bit", "plain words", "plain words"},
      {"us-ascii", "8bit", "caf\xC3\xA9 ok", "caf ok"},
      {"iso-8859-1", "8bit", "caf\xE9 ok", "caf\xC3\xA9 ok"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_message(message(std::string("From: a@b.c\r\nContent-Type: text/plain; charset=") +
                                                  c.charset + "\r\nContent-Transfer-Encoding: " + c.encoding,
                                              c.body));
    ASSERT_TRUE(parsed) << c.charset << " " << c.encoding;
    ASSERT_TRUE(parsed->first_text_body()) << c.charset << " " << c.encoding;
    // The CRLF that the message helper adds may survive in the text, depending on the encoding, so
    // line ends are stripped before comparing.
    std::string text = *parsed->first_text_body();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    EXPECT_EQ(text, c.text) << c.charset << " " << c.encoding << " " << c.body;
  }
}

}  // namespace
}  // namespace zqv::mail
