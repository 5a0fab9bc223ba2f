// Reading: values decode as TOML says, malformed text gives a located error,
// and both agree with an independent reader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zqv-core/toml/document.hpp"
#include "zqv-core/toml/tests/oracle.hpp"

namespace zqv::toml {
namespace {

using nlohmann::json;
using testing::tagged;

// `expected` is checked against our reader and against tomllib, so it must be in the form that
// both sides produce.
struct ValueCase {
  std::string text;  // after "v = "
  json expected;     // tagged
};

// `"""quote"""""` ends in five quotes: the last three close the string and two belong to it. A
// `\r\n` in a multi-line string reads as `\n`, 1e400 overflows to infinity, and `.1234567` is cut
// to `.123456`, not rounded up. `json::array` is spelled out where needed because nlohmann turns a
// braced list of pairs that start with strings into an object, as the last row wants and the one
// before doesn't.
const std::vector<ValueCase> kValueCases = {
    {R"("tab\there \u00e9 \U0001F600 \"q\" \\")", {"str", "tab\there \u00e9 \U0001F600 \"q\" \\"}},
    {R"('C:\Users\nobody')", {"str", "C:\\Users\\nobody"}},
    {"\"\"\"\nfirst\nsecond\"\"\"", {"str", "first\nsecond"}},
    {"\"\"\"joined \\\n     text \\   \n\n  end\"\"\"", {"str", "joined text end"}},
    {"\"\"\"quote\"\"\"\"\"", {"str", "quote\"\""}},
    {"'''\r\ncrlf\r\nlines'''''", {"str", "crlf\nlines''"}},
    {"\"\"\"\"\"\"", {"str", ""}},
    {"0xDEAD_beef", {"int", 0xDEADBEEF}},
    {"0o755", {"int", 0755}},
    {"0b1101", {"int", 13}},
    {"+1_000_000", {"int", 1000000}},
    {"-9223372036854775808", {"int", INT64_MIN}},
    {"9223372036854775807", {"int", INT64_MAX}},
    {"-0", {"int", 0}},
    {"224_617.445_991", {"float", 224617.445991}},
    {"-2E-2", {"float", -0.02}},
    {"6.626e-34", {"float", 6.626e-34}},
    {"1e06", {"float", 1e6}},
    {"1e400", {"float", "inf"}},
    {"-inf", {"float", "-inf"}},
    {"+nan", {"float", "nan"}},
    {"true", {"bool", true}},
    {"1979-05-27T07:32:00Z", {"datetime", "1979-05-27T07:32:00+00:00"}},
    {"1979-05-27 00:32:00.999999-07:00", {"datetime", "1979-05-27T00:32:00.999999-07:00"}},
    {"1979-05-27t07:32:00z", {"datetime", "1979-05-27T07:32:00+00:00"}},
    {"1979-05-27T07:32:00.1234567", {"datetime", "1979-05-27T07:32:00.123456"}},
    {"2024-02-29", {"date", "2024-02-29"}},
    {"07:32:00.5", {"time", "07:32:00.500000"}},
    {"[1, [2.5, 'x'], {a = true}, ]",
     json::array({{"int", 1}, json::array({{"float", 2.5}, {"str", "x"}}), {{"a", {"bool", true}}}})},
    {"{ a.b = 1, a.c = [], d = {} }", {{"a", {{"b", {"int", 1}}, {"c", json::array()}}}, {"d", json::object()}}},
};

TEST(TomlParse, DecodesEveryKindOfValue) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.text);
    // The value ends at a line break, so a reader that stops too early in it fails on the rest of
    // the line.
    auto doc = Document::parse("v = " + c.text + "\n");
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(tagged(*doc)["v"], c.expected);
  }
}

// Table rules that are easy to get wrong: which later headers and dotted keys
// may add to a table, and which may not.
const std::vector<std::string> kValidStructures = {
    "[a.b.c]\nx = 1\n[a]\ny = 2\n",
    "[fruit]\napple.color = \"red\"\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = true\n",
    "[[a]]\n[a.b]\nx = 1\n[[a]]\n[a.b]\nx = 2\n",
    "a.b = 1\n[a.c]\nd = 2\n",
    "[a.b.c]\n[a]\nb.d = 1\n",
    "'quoted \"key\"' = 1\n\"\" = 2\n3.14 = \"pi\"\n\"\u00e9t\u00e9\" = 4\n",
    "x = { y.z = 1, y.w = 2 }\n",
};

TEST(TomlParse, AcceptsTheTableRulesOfTomlAsTomllibDoes) {
  // These texts have no expected values written down; tomllib's reading serves as the expectation.
  const auto readings = testing::read_with_tomllib(kValidStructures);
  ASSERT_EQ(readings.size(), kValidStructures.size());
  for (std::size_t i = 0; i < kValidStructures.size(); ++i) {
    SCOPED_TRACE(kValidStructures[i]);
    auto doc = Document::parse(kValidStructures[i]);
    // Both readers must accept the text before their values can be compared, and each check
    // reports its own error.
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_TRUE(readings[i].value) << readings[i].error;
    EXPECT_EQ(tagged(*doc), *readings[i].value);
  }
}

// Checks the `expected` column itself, so a mistake in the table can't be hidden by a reader that
// makes the same one.
TEST(TomlParse, ValueCasesAgreeWithTomllib) {
  std::vector<std::string> texts;
  for (const ValueCase& c : kValueCases) texts.push_back("v = " + c.text + "\n");
  const auto readings = testing::read_with_tomllib(texts);
  ASSERT_EQ(readings.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    ASSERT_TRUE(readings[i].value) << readings[i].error;
    EXPECT_EQ((*readings[i].value)["v"], kValueCases[i].expected);
  }
}

// `where` must match the start of the message in full, while `message` may appear anywhere in it.
struct ErrorCase {
  std::string text;
  std::string where;    // "line L, column C"
  std::string message;  // part of the message
};

// Columns start at 1 and count characters, not bytes: in the row with two accented letters the
// control character is at column 11, though it is the 13th byte. Something unterminated is
// reported where it opens, as with `[` at column 5. Many rows expect "end of the line" because the
// reader takes the longest valid value and then stumbles on the rest: in `b = 0123` the value is
// `0`, and the `1` at column 6 is the error.
const std::vector<ErrorCase> kErrorCases = {
    {"a = 1\nb = 0123\n", "line 2, column 6", "end of the line"},
    {"[a]\nx = 1\n[a]\n", "line 3, column 1", "defined more than once"},
    {"a.b = 1\na = 2\n", "line 2, column 1", "duplicate key `a`"},
    {"[t]\nx.y = 1\n[t.x]\n", "line 3, column 1", "defined more than once"},
    {"[a.b]\nc = 1\n[a]\nb.d = 2\n", "line 4, column 1", "defined elsewhere"},
    {"[t]\nx.y = 1\n[u]\n[t]\n", "line 4, column 1", "defined more than once"},
    {"x = 1\n[[x]]\n", "line 2, column 1", "isn't an array of tables"},
    {"x = [1]\n[x.y]\n", "line 2, column 1", "holds a value"},
    {"a = {b = 1}\n[a.c]\n", "line 2, column 1", "holds a value"},
    {"a = {x = 1,}\n", "line 1, column 12", "expected a key"},
    {"a = {b = {}, b.c = 1}\n", "line 1, column 14", "already defined"},
    {"a = {b = 1,\n c = 2}\n", "line 1, column 12", "expected a key"},
    {"a = [1 2]\n", "line 1, column 8", "expected ',' or ']'"},
    {"a = [1,\n", "line 1, column 5", "unterminated array"},
    {"a = \"open\n", "line 1, column 10", "line break in a single-line string"},
    {"a = \"\"\"never closed\n", "line 1, column 5", "unterminated multi-line string"},
    {"a = \"\\q\"\n", "line 1, column 6", "unknown escape"},
    {"a = \"\\uD800\"\n", "line 1, column 6", "no Unicode scalar value"},
    {"k\u00e9y = 1\n", "line 1, column 2", "expected '='"},
    {"\"k\u00e9y\" = \"\u00e9\x01\"\n", "line 1, column 11", "control character"},
    {"# bell \x07\n", "line 1, column 8", "control character in a comment"},
    {"a = 1\rb = 2\n", "line 1, column 6", "carriage return"},
    {"a = \"\xff\"\n", "line 1, column 6", "invalid UTF-8"},
    {"a = 9223372036854775808\n", "line 1, column 5", "out of range"},
    {"a = 1979-02-29\n", "line 1, column 5", "invalid date"},
    {"a = 24:00:00\n", "line 1, column 5", "invalid time"},
    {"a = 1.\n", "line 1, column 6", "end of the line"},
    {"a = 0x\n", "line 1, column 7", "expected digits"},
    {"a = 1__0\n", "line 1, column 6", "end of the line"},
    {"a = +0x10\n", "line 1, column 7", "end of the line"},
    {"a = truex\n", "line 1, column 9", "end of the line"},
    {"= 1\n", "line 1, column 1", "expected a key"},
    {"a =\n", "line 1, column 4", "expected a value"},
    {"a = \"\"\"x\"\"\" = 2\n", "line 1, column 13", "end of the line"},
    {"[a\n", "line 1, column 3", "expected ']'"},
    {"[[a]\n", "line 1, column 4", "expected ']]'"},
    {"[a] b = 1\n", "line 1, column 5", "end of the line"},
    {"a = 1 b = 2\n", "line 1, column 7", "end of the line"},
};

TEST(TomlParse, MalformedTextGivesALocatedError) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.text);
    auto doc = Document::parse(c.text);
    // Ends the test at the first text that is wrongly accepted, since there would be no error to
    // look at.
    ASSERT_FALSE(doc);
    const std::string& message = doc.error().message();
    // The colon and space after the place keep column 1 from matching column 12.
    EXPECT_EQ(message.rfind(c.where + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// Nesting beyond any real file is refused instead of recursing without bound.
TEST(TomlParse, RefusesAbsurdNesting) {
  // The first `[` is at column 5, so column 132 is the 128th one. The reader gives up there, well
  // before the 200 brackets are used up.
  auto arrays = Document::parse("a = " + std::string(200, '[') + std::string(200, ']') + "\n");
  ASSERT_FALSE(arrays);
  EXPECT_EQ(arrays.error().message(), "line 1, column 132: values nested too deeply");

  // Builds a header of 201 names. Depth from headers must be limited as well as depth from values;
  // only the refusal is checked, not its wording.
  std::string header = "[k";
  for (int i = 0; i < 200; ++i) header += ".k";
  EXPECT_FALSE(Document::parse(header + "]\n"));
}

// Makes sure the texts are refused because TOML forbids them and not because our reader is too
// strict. The nesting limit is tested apart from this table, as deep nesting is valid by TOML's
// grammar.
TEST(TomlParse, ErrorCasesAreMalformedForTomllibToo) {
  std::vector<std::string> texts;
  for (const ErrorCase& c : kErrorCases) texts.push_back(c.text);
  const auto readings = testing::read_with_tomllib(texts);
  // Without this check a failed python3 run would leave `readings` empty, and the loop would index
  // past its end.
  ASSERT_EQ(readings.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_FALSE(readings[i].value) << texts[i];
}

}  // namespace
}  // namespace zqv::toml
