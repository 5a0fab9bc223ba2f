/*
 * Checks the IMAP wire format in both directions. Server text goes through parse_response as whole
 * frames and through ResponseReader in pieces, and commands come out of CommandBuilder and
 * sequence_set as exact bytes. The reader tests also hold it to its size limits, which are counted
 * per answer and so rely on begin_answer being called before each one.
 */
#include <gtest/gtest.h>

#include <string>

#include "zqv-mail/imap/codec.hpp"

namespace zqv::mail::imap {
namespace {

// A helper that returns a value cannot use ASSERT, so a failed parse is recorded here and an empty
// Response handed back; the caller's checks then fail without reading an empty optional.
Response parse(std::string_view frame) {
  auto r = parse_response(frame);
  EXPECT_TRUE(r) << frame;
  return r.value_or(Response{});
}

TEST(ImapCodec, StatusResponses) {
  auto greeting = parse("* OK [CAPABILITY IMAP4rev1 STARTTLS] Dovecot ready.\r\n");
  EXPECT_EQ(greeting.kind, Response::Kind::untagged);
  EXPECT_EQ(greeting.status, Status::ok);
  EXPECT_EQ(greeting.code, "CAPABILITY IMAP4rev1 STARTTLS");
  EXPECT_EQ(greeting.text, "Dovecot ready.");

  // The lone quote and parenthesis show that text after a status is taken as it is, not read as
  // data. status_text puts the bracketed code back in front.
  auto no = parse("a7 NO [UNAVAILABLE] Temporary \"failure ( here\r\n");
  EXPECT_EQ(no.kind, Response::Kind::tagged);
  EXPECT_EQ(no.tag, "a7");
  EXPECT_EQ(no.status, Status::no);
  EXPECT_EQ(no.status_text(), "[UNAVAILABLE] Temporary \"failure ( here");

  auto bye = parse("* bye\r\n");
  EXPECT_EQ(bye.status, Status::bye);
  EXPECT_EQ(bye.text, "");

  auto cont = parse("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
  EXPECT_EQ(cont.kind, Response::Kind::continuation);
  EXPECT_EQ(cont.text, "eyJzdGF0dXMiOiI0MDEifQ==");
  // A plus with no space or text after it still counts as a continuation.
  EXPECT_EQ(parse("+\r\n").kind, Response::Kind::continuation);

  EXPECT_EQ(parse("* PREAUTH hi\n").status, Status::preauth);  // a bare LF ends a line too
}

TEST(ImapCodec, DataResponses) {
  auto exists = parse("* 23 EXISTS\r\n");
  EXPECT_EQ(exists.number, 23U);
  EXPECT_EQ(exists.name, "EXISTS");
  EXPECT_FALSE(exists.status);

  // The flag is sent as \Trash and matched as \TRASH, so is_atom ignores case. The quoted name
  // loses its backslashes.
  auto list = parse("* LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted \\\"Items\\\"\"\r\n");
  EXPECT_EQ(list.name, "LIST");
  ASSERT_EQ(list.data.size(), 3U);
  ASSERT_EQ(list.data[0].items.size(), 2U);
  EXPECT_TRUE(list.data[0].items[1].is_atom("\\TRASH"));
  EXPECT_EQ(list.data[2].text, "Deleted \"Items\"");

  // The body holds line ends, a closing parenthesis and something shaped like a literal's length,
  // so only the announced byte count can find its end.
  const std::string body = "Subject: hi\r\n\r\nline one\r\n) tricky {5}\r\n";
  const std::string fetch =
      "* 12 FETCH (UID 4001 MODSEQ (77) FLAGS (\\Seen $Label1) RFC822.SIZE 1234 "
      "INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" BODY[HEADER.FIELDS (DATE FROM)]<0> {" +
      std::to_string(body.size()) + "}\r\n" + body + " X-NIL nil)\r\n";
  auto f = parse(fetch);
  EXPECT_EQ(f.number, 12U);
  EXPECT_EQ(f.name, "FETCH");
  ASSERT_EQ(f.data.size(), 1U);
  const auto& items = f.data[0].items;
  // Seven names, each followed by its value. The BODY[...]<0> name has to stay one item despite
  // its spaces and brackets, or every later position would shift.
  ASSERT_EQ(items.size(), 14U);
  EXPECT_EQ(items[1].number, 4001U);
  EXPECT_EQ(items[3].items[0].number, 77U);
  EXPECT_EQ(items[5].items[1].text, "$Label1");
  EXPECT_EQ(items[9].text, "17-Jul-1996 02:44:25 -0700");
  EXPECT_EQ(items[10].text, "BODY[HEADER.FIELDS (DATE FROM)]<0>");
  EXPECT_EQ(items[11].text, body);
  EXPECT_EQ(items[13].kind, Value::Kind::nil);

  auto search = parse("* SEARCH 3 5 (MODSEQ 9)\r\n");
  ASSERT_EQ(search.data.size(), 3U);
  EXPECT_EQ(search.data[1].number, 5U);
  auto vanished = parse("* VANISHED (EARLIER) 300:310,405\r\n");
  ASSERT_EQ(vanished.data.size(), 2U);
  // A set of uids stays text; it is not read as a number or expanded.
  EXPECT_EQ(vanished.data[1].text, "300:310,405");
}

// Among these are a tagged line without a status, lists, quotes and brackets left open, and a
// literal announcing 9 bytes when fewer follow.
TEST(ImapCodec, RefusesMalformed) {
  for (const char* bad : {"\r\n", "a1\r\n", "a1 FETCH (1)\r\n", "* 3\r\n", "* LIST (\\A\r\n", "* LIST \"open\r\n",
                          "* X {9}\r\nabc\r\n", "* X )\r\n", "* X a[b\r\n", "* OK [ALERT\r\n"})
    EXPECT_FALSE(parse_response(bad)) << bad;
}

TEST(ImapCodec, ReaderFramesAcrossChunks) {
  ResponseReader reader;
  const std::string wire = "* 1 FETCH (BODY[] {11}\r\nab\r\ncd\r\nefg)\r\n* 2 EXISTS\r\na1 OK done\r\n";
  std::vector<Response> got;
  for (char c : wire) {  // one byte at a time
    reader.feed(std::string_view(&c, 1));
    // Drained after every byte until more is needed, so a response must appear as soon as its last
    // byte arrives and never as an error before that. The line ends inside the 11-byte literal
    // must not split the first one.
    while (true) {
      auto next = reader.next();
      ASSERT_NE(next.state, ResponseReader::Next::State::error);
      if (next.state == ResponseReader::Next::State::need_more) break;
      got.push_back(std::move(next.response));
    }
  }
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0].data[0].items[1].text, "ab\r\ncd\r\nefg");
  EXPECT_EQ(got[1].number, 2U);
  EXPECT_EQ(got[2].tag, "a1");
  EXPECT_EQ(reader.buffered(), 0U);
}

// The three limits are, in order, for a line, a literal and a whole answer. The header cap given
// to begin_answer tightens the literal limit: 6 bytes are refused under a cap of 5 although the
// limit is 100. A cap of 0 leaves the limit as it is.
TEST(ImapCodec, ReaderCaps) {
  using State = ResponseReader::Next::State;
  struct Case {
    const char* what;
    Limits limits;
    std::size_t header_cap;
    std::string wire;
    CodecError error;
  } cases[] = {
      {"long line", {10, 100, 1000}, 0, "* OK 12345678901\r\n", CodecError::line_too_long},
      {"long line without end", {10, 100, 1000}, 0, "* OK 12345678901", CodecError::line_too_long},
      {"big literal", {100, 10, 1000}, 0, "* 1 FETCH (BODY[] {11}\r\n", CodecError::literal_too_large},
      {"header cap", {100, 100, 1000}, 5, "* 1 FETCH (BODY[] {6}\r\n", CodecError::literal_too_large},
      {"big answer", {100, 100, 30}, 0, "* 1 EXISTS\r\n* 2 EXISTS\r\n* 3 EXISTS\r\n", CodecError::answer_too_large},
      {"garbage", {}, 0, "hello there\r\n", CodecError::malformed},
  };
  // Both literal cases stop right after the announced length, so the refusal must come before any
  // of the body. In "big answer" each line is 12 bytes: two make 24, and the third passes 30.
  for (const Case& c : cases) {
    ResponseReader reader(c.limits);
    reader.begin_answer(c.header_cap);
    reader.feed(c.wire);
    ResponseReader::Next next;
    // Responses that fit are skipped. Running out of input ends the loop too, and then fails the
    // state check below.
    do next = reader.next();
    while (next.state == State::response);
    ASSERT_EQ(next.state, State::error) << c.what;
    EXPECT_EQ(next.error, c.error) << c.what;
    EXPECT_EQ(reader.next().state, State::error) << c.what;  // spent
  }
  // The answer count starts again with each command.
  ResponseReader reader({100, 100, 30});
  // Five lines of 12 bytes make 60, twice the limit of 30, and pass only because begin_answer
  // resets the count.
  for (int i = 0; i < 5; ++i) {
    reader.begin_answer();
    reader.feed("* 1 EXISTS\r\n");
    EXPECT_EQ(reader.next().state, State::response);
  }
}

TEST(ImapCodec, CommandArguments) {
  CommandBuilder login("a1", "LOGIN");
  EXPECT_TRUE(login.quoted_or_literal("ann@example.org"));
  EXPECT_TRUE(login.quoted_or_literal("pa\"ss\\word"));
  EXPECT_EQ(login.finish().pieces, std::vector<std::string>{"a1 LOGIN \"ann@example.org\" \"pa\\\"ss\\\\word\"\r\n"});

  CommandBuilder utf8("a2", "LOGIN");
  EXPECT_TRUE(utf8.quoted_or_literal("ann"));
  EXPECT_TRUE(utf8.quoted_or_literal("p\xc3\xa4ss"));
  // Bytes outside ASCII force a literal, whose length counts bytes: the a-umlaut takes two, giving
  // 5. The command is split after the length because the client must wait for the server's
  // continuation before sending the rest.
  EXPECT_EQ(utf8.finish().pieces, (std::vector<std::string>{"a2 LOGIN \"ann\" {5}\r\n", "p\xc3\xa4ss\r\n"}));

  CommandBuilder refused("a3", "SELECT");
  // CR, LF and NUL cannot be sent in an argument. The length is given for the last one because a
  // plain C string would end at the NUL.
  for (const std::string& bad : std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3)})
    EXPECT_FALSE(refused.astring(bad));
  EXPECT_TRUE(refused.astring(""));
  EXPECT_TRUE(refused.astring("Sent Items"));
  // The refused arguments left nothing behind, and the empty one is sent as a pair of quotes so
  // that it still holds its place.
  EXPECT_EQ(refused.finish().pieces, std::vector<std::string>{"a3 SELECT \"\" \"Sent Items\"\r\n"});

  // The input is sorted, the second 3 dropped and neighbours joined, even a run of just two.
  EXPECT_EQ(sequence_set({9, 1, 2, 3, 7, 10, 3}), "1:3,7,9:10");
  EXPECT_EQ(sequence_set({}), "");
  // The largest 32-bit number, where adding one to look for a neighbour would wrap to 0.
  EXPECT_EQ(sequence_set({4294967295U}), "4294967295");
}

}  // namespace
}  // namespace zqv::mail::imap
