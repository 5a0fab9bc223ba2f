/*
 * Holds the JSON parser to exact results: which texts it takes, what values and byte offsets it
 * yields, and the wording and position of its errors. Texts go through `parse` into a `Value`,
 * through `parse_content` into a `Content` that keeps repeated members, and through the outline
 * functions that list top-level members; where these must agree, their results are compared with
 * one another. The tests share no state, so their order doesn't matter. Messages are mostly
 * compared whole, so a changed word or another way of counting columns fails many rows at once.
 */
#include <gtest/gtest.h>

#include "zqv-core/json/content.hpp"
#include "zqv-core/json/outline.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::json {
namespace {

// Folds both outcomes into one string, so a table row needs a single comparison. A text that
// parses gives "(parsed)", which no expected message equals, so a wrongly accepted row fails
// visibly.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  return r.ok() ? "(parsed)" : r.error().message();
}

TEST(Parser, SyntaxErrorsNameWhereReadingStopped) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[x]", "expected value at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nil", "expected ident at line 1 column 2"},
      {"[trux]", "expected ident at line 1 column 5"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud8", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}}", "trailing characters at line 1 column 8"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"[\n", "EOF while parsing a list at line 2 column 0"},
  };
  // All rows share this assertion, so the text is printed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// A text that isn't Unicode is told apart from JSON that isn't well formed.
TEST(Parser, TellsATextThatIsntUnicodeFromBrokenJson) {
  // Two sorts of fault count here: surrogate escapes without their partner, and raw bytes that
  // aren't UTF-8.
  for (const char* text : {"\"\\ud800\"", "\"\\ud800\\n\"", "\"\\udc00\"", "[\"\\ud800\\u0041\"]", "\"\xff\""})
    EXPECT_TRUE(is_unicode_fault(parse(text).error())) << text;
  for (const char* text : {"", "[1,", "\"\\x\"", "\"\\u12g4\"", "\"\\ud8", "nil"})
    EXPECT_FALSE(is_unicode_fault(parse(text).error())) << text;
}

TEST(Parser, NestingStopsAt127Levels) {
  // Builds n opening brackets followed by n closing ones, so bracket k stands at column k and an
  // error column tells the depth reached.
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(127)).ok());
  EXPECT_EQ(error_of(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Arrays and objects share one depth count: after 127 brackets the `{` is level 128 and is
  // refused at byte 128.
  EXPECT_EQ(error_of(std::string(127, '[') + "{}" + std::string(127, ']')),
            "recursion limit exceeded at line 1 column 128");
}

TEST(Parser, WhitespaceIsOnlySpaceTabLineFeedAndReturn) {
  EXPECT_TRUE(parse(" \t\r\n{\"a\" : [ 1 , 2 ] }\r\n").ok());
  // Form feed and vertical tab count as space for C's `isspace` but not for JSON. Before a value
  // they are an unexpected byte, after a complete one they are trailing characters.
  EXPECT_EQ(error_of("\f1"), "expected value at line 1 column 1");
  EXPECT_EQ(error_of("1\v"), "trailing characters at line 1 column 2");
}

TEST(Parser, NumbersKeepTheirKind) {
  // Each kind of number stands at its own index, 0 to 9, including both ends of the 64-bit range
  // and the first integer beyond each end.
  const Value v = *parse(
      "[0,18446744073709551615,-9223372036854775808,-1,1.5,-0,18446744073709551616,"
      "-9223372036854775809,1e-400,2E3]");
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(v[2].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v[3].is_number_integer());
  EXPECT_EQ(v[4].get<double>(), 1.5);
  // An integer has no negative zero, so `-0` has to become a float to keep its sign.
  EXPECT_TRUE(v[5].is_number_float());
  // Comparing with 0.0 would prove nothing, since -0.0 equals 0.0; the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(v[5].get<double>()));
  EXPECT_TRUE(v[6].is_number_float());  // beyond 64 bits: a float
  EXPECT_TRUE(v[7].is_number_float());
  EXPECT_EQ(v[8].get<double>(), 0.0);  // too small is zero, not an error
  EXPECT_EQ(v[9].get<double>(), 2000.0);
}

TEST(Parser, StringsAndEscapes) {
  // The literal is raw, so the backslashes reach the parser as escapes, while the last string
  // holds the characters themselves.
  const Value v = *parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d", "\ud83d\ude00", "é中😀"])");
  EXPECT_EQ(v[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ(v[1], "\xc3\xa9\xe4\xb8\xad");
  // The pair d83d, de00 joins into one code point: 0x3d shifted left by 10, plus 0x200, plus
  // 0x10000 is 0x1f600, which takes four bytes in UTF-8.
  EXPECT_EQ(v[2], "\xf0\x9f\x98\x80");
  EXPECT_EQ(v[3], "é中😀");
}

TEST(Parser, LongStringsStopAtEveryKindOfByteWhereverItLies) {
  // Long strings are scanned sixteen bytes at a time, then eight, then one:
  // each kind of byte that ends a plain run, at each place.
  for (const std::size_t length : {1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 100}) {
    // Moving the special byte through every offset puts it in each lane of a block and in the
    // leftover tail. Length 17 at 16, for example, has it just behind a full block of sixteen.
    for (std::size_t at = 0; at < length; ++at) {
      std::string plain(length, 'a');
      // Inserts the piece before plain character `at` and keeps the rest, so the scan must also
      // resume properly after the piece.
      auto with = [&](std::string_view piece) {
        return "\"" + plain.substr(0, at) + std::string(piece) + plain.substr(at) + "\"";
      };
      // The opening quote is column 1 and `at` plain characters follow it, so the inserted byte is
      // column at + 2.
      const std::string column = std::to_string(at + 2);
      EXPECT_EQ(*parse(with("\\n")), plain.substr(0, at) + "\n" + plain.substr(at)) << length << " " << at;
      EXPECT_EQ(*parse(with("\xc3\xa9")), plain.substr(0, at) + "\xc3\xa9" + plain.substr(at)) << length << " " << at;
      EXPECT_EQ(error_of(with("\t")),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column)
          << length << " " << at;
      // Malformed UTF-8 is reported at the closing quote wherever it lies: two quotes, `length`
      // plain bytes and one bad byte make length + 3.
      EXPECT_EQ(error_of(with("\xff")), "invalid unicode code point at line 1 column " + std::to_string(length + 3))
          << length << " " << at;
      // Here the closing quote itself is the byte that stops the scan; with `at` 0 the string is
      // empty.
      EXPECT_EQ(*parse("\"" + plain.substr(0, at) + "\""), plain.substr(0, at));
    }
  }
}

TEST(Parser, RepeatedMemberKeepsTheLastInAValueAndAllInContent) {
  EXPECT_EQ(*parse(R"({"a":1,"b":2,"a":3})"), *parse(R"({"a":3,"b":2})"));
  const Content c = *parse_content(R"({"b":1, "a":2, "b":-3})");
  ASSERT_EQ(c.members.size(), 3u);
  EXPECT_EQ(c.members[0].key, "b");
  EXPECT_EQ(c.members[2].value.kind, Content::Kind::i64);
  // Offsets count from 0 and ends are exclusive. `"a"` fills bytes 8 to 10, so its key ends at 11,
  // the colon; the value `2` is byte 12 and ends at 13.
  EXPECT_EQ(c.members[1].key_end, 11u);
  EXPECT_EQ(c.members[1].value.begin, 12u);
  EXPECT_EQ(c.members[1].value.end, 13u);
  // Turning content into a value drops the earlier `b`, as parsing straight into a value does.
  EXPECT_EQ(value_of(c), *parse(R"({"a":2,"b":-3})"));
}

TEST(Parser, CompactTextRoundTrips) {
  // The members are listed in alphabetical order because a `Value` prints them sorted; any other
  // order would not come back the same.
  const std::string text = R"({"a":[true,false,null,1,-2,0.5,1e+100,"x\n"],"b":{},"c":[],"d":{"e":{"f":"\u0001"}}})";
  EXPECT_EQ(to_compact(*parse(text)), text);
}

TEST(Outline, TopLevelOnlyUnderTheParsersRules) {
  auto outline = json::outline(R"( {"method":"a\/b","params":{"id":1,"deep":["x",{"y":"z"}]},"n":2,"method":"last"} )");
  // There are two layers to test: the outer one fails on broken JSON, the inner one is empty when
  // the text is sound but its top level isn't an object.
  ASSERT_TRUE(outline && *outline);
  const auto& members = **outline;
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].text, "a/b");
  EXPECT_EQ(members[1].name, "params");
  EXPECT_FALSE(members[1].text);  // not a string: checked, not kept
  EXPECT_FALSE(members[2].text);
  // Each value's text as it stands, escapes and all.
  EXPECT_EQ(members[0].source, R"("a\/b")");
  EXPECT_EQ(members[1].source, R"({"id":1,"deep":["x",{"y":"z"}]})");
  EXPECT_EQ(members[2].source, "2");
  // With a repeated name the last member wins, matching what `parse` keeps, although the outline
  // lists both.
  EXPECT_EQ(json::find_member(members, "method")->text, "last");
  EXPECT_EQ(json::find_member(members, "id"), nullptr);  // only the top level counts

  auto array = json::outline(R"(["id"])");
  ASSERT_TRUE(array);
  EXPECT_FALSE(*array);
  // Whatever json::parse refuses, the outline refuses with the same words.
  for (std::string_view bad : {R"({"a":1,})", R"({"a":[1,}})", "{\"a\":\"\x01\"}", R"({"a":1} x)", ""}) {
    auto refused = json::outline(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().full_text(), json::parse(bad).error().full_text()) << bad;
  }
}

TEST(Outline, OneNamedMembersObjectInTheSamePass) {
  auto both = json::outline_nested(R"({"ok":true,"result":{"id":7,"chat":{"id":8},"text":"a\u00e9"},"n":1})", "result");
  ASSERT_TRUE(both && *both);
  ASSERT_EQ((*both)->members.size(), 3u);
  EXPECT_EQ((*both)->members[1].source, R"({"id":7,"chat":{"id":8},"text":"a\u00e9"})");
  ASSERT_TRUE((*both)->nested);
  const auto& nested = *(*both)->nested;
  ASSERT_EQ(nested.size(), 3u);  // its own members only, not those further down
  EXPECT_EQ(nested[0].source, "7");
  EXPECT_EQ(nested[1].source, R"({"id":8})");
  // `text` is decoded, so the escape has become two UTF-8 bytes, whereas `source` above still
  // shows it as written.
  EXPECT_EQ(nested[2].text, "a\xc3\xa9");

  // The last member of the name counts, as json::parse keeps it; one that
  // isn't an object (or none at all) has no nested outline.
  for (std::string_view text : {R"({"result":{"id":1},"result":[{"id":2}]})", R"({"result":"x"})", R"({"other":{}})"}) {
    auto outlined = json::outline_nested(text, "result");
    ASSERT_TRUE(outlined && *outlined) << text;
    EXPECT_FALSE((*outlined)->nested) << text;
  }
  // The reverse order of the first text above: an earlier `result` that is an array doesn't stop
  // the last one from being outlined.
  auto last = json::outline_nested(R"({"result":[1],"result":{"id":3}})", "result");
  ASSERT_TRUE(last && *last && (*last)->nested);
  EXPECT_EQ((*(*last)->nested)[0].source, "3");

  auto array = json::outline_nested(R"([{"result":{}}])", "result");
  ASSERT_TRUE(array);
  EXPECT_FALSE(*array);
  // A fault inside the nested object refuses the whole text, not just the nested outline.
  auto refused = json::outline_nested(R"({"result":{"id":1,}})", "result");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), json::parse(R"({"result":{"id":1,}})").error().full_text());
}

}  // namespace
}  // namespace zqv::json
