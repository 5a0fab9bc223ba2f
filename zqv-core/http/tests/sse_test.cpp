/*
 * Checks the event-stream parser and writer against literal text. One table of streams and
 * expected events drives two tests, first with the stream given whole, then one byte at a time, so
 * a result that depends on where the input is split fails. The other tests cover the retry value
 * and the writer, whose output is also fed back through the parser. Parsers keep state between
 * feeds, so each table case gets its own.
 */
#include "zqv-core/http/detail/sse.hpp"

#include <gtest/gtest.h>

namespace zqv::http::sse {

// GoogleTest finds this by argument-dependent lookup, so it stays outside the unnamed namespace
// below.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{event=" << e.event << " data=" << e.data << " id=" << e.id << "}";
}

namespace {

using namespace std::string_literals;

struct Case {
  const char* name;
  // A std::string, since a stream may hold a NUL: without the s suffix, the literal with "2\0x"
  // would end after the 2.
  std::string stream;
  std::vector<Event> expected;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"lf", "data: a\n\n", {{"", "a", ""}}},
      {"crlf", "event: x\r\ndata: a\r\n\r\n", {{"x", "a", ""}}},
      {"cr", "data: a\rdata: b\r\r", {{"", "a\nb", ""}}},
      {"mixed line ends", "data: a\r\n\ndata: b\r\r\n", {{"", "a", ""}, {"", "b", ""}}},
      {"multi-line data", "data: one\ndata: two\n\n", {{"", "one\ntwo", ""}}},
      {"comments skipped", ": hello\ndata: x\n: between\n\n: tail\n\n", {{"", "x", ""}}},
      {"only one space cut", "data:x\ndata:  y\n\n", {{"", "x\n y", ""}}},
      {"field without colon", "data\n\n", {{"", "", ""}}},
      {"empty data line", "data:\ndata:\n\n", {{"", "\n", ""}}},
      {"no data, no event", "event: ping\nid: 1\n\ndata: x\n\n", {{"", "x", "1"}}},
      {"id carries over and resets",
       "id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
       {{"", "a", "7"}, {"", "b", "7"}, {"", "c", ""}}},
      {"id with NUL ignored", "id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n"s, {{"", "a", "1"}, {"", "b", "1"}}},
      {"unknown field", "foo: bar\ndata: a\n\n", {{"", "a", ""}}},
      {"unfinished event dropped", "data: a\n\ndata: b\n", {{"", "a", ""}}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {{"", "a", ""}}},
  };
  return table;
}

TEST(SseParser, WholeStream) {
  for (const Case& c : cases()) {
    Parser parser;
    EXPECT_EQ(parser.feed(c.stream), c.expected) << c.name;
  }
}

// Pieces may end anywhere, also between CR and LF or inside the byte-order mark.
TEST(SseParser, ByteByByte) {
  for (const Case& c : cases()) {
    Parser parser;
    std::vector<Event> events;
    // The view points at the loop variable, so it is good for this call only; events gather across
    // the calls.
    for (char byte : c.stream) parser.feed(std::string_view(&byte, 1), events);
    EXPECT_EQ(events, c.expected) << c.name;
  }
}

TEST(SseParser, Retry) {
  Parser parser;
  parser.feed("retry: 3000\n");
  EXPECT_EQ(parser.retry(), 3000u);
  // Neither value is all digits, so 3000 stays; "12x" does not count as 12.
  parser.feed("retry: soon\nretry: 12x\n");
  EXPECT_EQ(parser.retry(), 3000u);
}

TEST(SseWriter, FormatsAndRoundTrips) {
  EXPECT_EQ(format_event("a\nb\r\nc\rd", "update", "5"),
            "event: update\nid: 5\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
  EXPECT_EQ(format_event(""), "data: \n\n");
  EXPECT_EQ(format_event("x", "bad\nname"), "event: badname\ndata: x\n\n");
  EXPECT_EQ(format_comment("waiting"), ": waiting\n\n");

  Parser parser;
  std::string stream = format_comment("hi") + format_event(Event{"delta", "line 1\n\nline 3", "9"}) + format_event("");
  // The comment yields no event, and the last event, written without an id, still reports 9
  // because the parser carries it over.
  std::vector<Event> expected = {{"delta", "line 1\n\nline 3", "9"}, {"", "", "9"}};
  EXPECT_EQ(parser.feed(stream), expected);
}

}  // namespace
}  // namespace zqv::http::sse
