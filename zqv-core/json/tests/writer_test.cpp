/*
 * Pins the exact bytes of the compact and indented JSON writers, and the values ValueBuilder makes
 * from the same kind of calls. The scalar tests compare number and string formatting with fixed
 * texts, and string escaping also with a plain bytewise reference. The record tests describe small
 * structs through Fields and send them down three paths, write_compact, write_indented and
 * to_value, which share rules on omitted fields and bad paths but differ in key order. Most
 * expectations are whole strings, so a stray comma or space fails them.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "zqv-core/json/format.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::json {
namespace {

std::string float_text(double x) {
  std::string s;
  format::append_f64(s, x);
  return s;
}

// The table brackets both switches of notation: 1e15 is still written in full with ".0" while 1e16
// takes an exponent, and 1e-5 is plain while 1e-6 isn't. A whole number keeps its ".0" in plain
// form, so it reads back as a float, and negative zero keeps its sign. NaN and the infinities have
// no JSON form and become null.
TEST(Writer, FloatsUseShortestDigitsInPlainOrExponentForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {123.0, "123.0"},
      {12.5, "12.5"},
      {0.001, "0.001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {2.5e300, "2.5e+300"},
      {-1.5, "-1.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(Writer, IntegersAtTheirLimits) {
  // The first number exceeds the signed range and the second is the lowest signed value, so
  // neither can pass through the other's integer type.
  Value v = Value::array({std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0, -7});
  EXPECT_EQ(to_compact(v), "[18446744073709551615,-9223372036854775808,0,-7]");
}

TEST(Writer, EscapesOnlyQuoteBackslashAndControlBytes) {
  const std::string s = "\"\\\t\n\x01/\x7f\xc3\xa9\b\f\r\x1f";
  EXPECT_EQ(to_compact(Value(s)), "\"\\\"\\\\\\t\\n\\u0001/\x7f\xc3\xa9\\b\\f\\r\\u001f\"");
  EXPECT_EQ(to_compact(Value("plain run")), "\"plain run\"");
}

// The escaping one byte at a time, to hold the word-wide scans against.
std::string quoted_bytewise(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative there, pass
        // as control bytes and break UTF-8 text.
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          // Only bytes below 0x20 get here, so the high digit is 0 or 1; 0x1f gives "1" and then
          // "f".
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

TEST(Writer, EscapesAreFoundAtEveryPlaceOfShortAndLongTexts) {
  // Texts are scanned eight bytes at a time, short tails and long texts
  // each their own way: one byte to escape at each place of each length.
  for (const std::size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 1023, 1024, 1025, 3000}) {
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f', ' '}) {
      // Long texts are sampled every 97 bytes to keep the test quick. As 97 is one more than a
      // multiple of eight, successive samples move through all eight offsets within a word: 0, 97
      // and 194 fall at offsets 0, 1 and 2.
      for (std::size_t at = 0; at < length; at += (length > 40 ? 97 : 1)) {
        std::string text(length, 'a');
        text[at] = special;
        const std::string expected = quoted_bytewise(text);
        ASSERT_EQ(to_compact(Value(text)), expected) << length << " " << at;
        // Quoting has to add to what the string already holds, not replace it.
        std::string appended = "x";
        format::append_quoted(appended, text);
        ASSERT_EQ(appended, "x" + expected) << length << " " << at;
      }
    }
  }
  // The loops above start at length 1, so the empty text is checked here.
  EXPECT_EQ(to_compact(Value("")), "\"\"");
}

TEST(Writer, LongValuesComeOutWholeAndAppendedAfterTheirText) {
  // Long arrays and objects grow the text in steps and guess its length
  // from the members written; the text must not depend on either.
  Value list = Value::array();
  Value map = Value::object();
  std::string expected_list = "[";
  for (int i = 0; i < 4000; ++i) {
    // Members of very different lengths throw the length guess off.
    Value item = {{"n", i}, {"text", std::string(static_cast<std::size_t>(i % 7 == 0 ? 3000 : i % 50), 'q')}};
    if (i > 0) expected_list += ',';
    expected_list += R"({"n":)" + std::to_string(i) + R"(,"text":")" + item["text"].get<std::string>() + "\"}";
    list.push_back(item);
    map["k" + std::to_string(i)] = i;
  }
  expected_list += ']';
  EXPECT_EQ(to_compact(list), expected_list);
  std::string expected_map = "{";
  // The expected text follows the map's own order, since keys sort by bytes and "k10" comes before
  // "k2", unlike the order of insertion.
  for (const auto& [key, value] : map.items()) {
    if (expected_map.size() > 1) expected_map += ',';
    expected_map += "\"" + key + "\":" + std::to_string(value.get<int>());
  }
  EXPECT_EQ(to_compact(map), expected_map + "}");

  // A writer may start from text already there; the first value must follow it with no comma.
  CompactWriter writer(std::string("data: "));
  writer.value(list);
  EXPECT_EQ(writer.take(), "data: " + expected_list);
}

struct Flag {
  bool enabled = true;
};
inline Fields<Flag> describe(Tag<Flag>) { return Fields<Flag>("Flag").req("enabled", &Flag::enabled); }

// The member b is declared before a, so declaration order and sorted order give different texts
// and a test can tell them apart.
struct Outer {
  std::string b;
  std::string a;
  Flag inner;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  std::vector<Flag> flags;
};
inline Fields<Outer> describe(Tag<Outer>) {
  return Fields<Outer>("Outer")
      .req("b", &Outer::b)
      .req("a", &Outer::a)
      .req("inner", &Outer::inner)
      .req("list", &Outer::list)
      .req("map", &Outer::map)
      .req("flags", &Outer::flags);
}

struct Empty {};
inline Fields<Empty> describe(Tag<Empty>) { return Fields<Empty>("Empty"); }

TEST(Writer, IndentedLayout) {
  EXPECT_EQ(*write_indented(Flag{}), "{\n  \"enabled\": true\n}");
  EXPECT_EQ(*write_indented(Empty{}), "{}");
  // The empty list and map must close on the line they open, while the two flags show the comma
  // and indent between objects in an array.
  Outer o{"1", "2", {}, {}, {}, {Flag{}, Flag{false}}};
  EXPECT_EQ(*write_indented(o),
            "{\n"
            "  \"b\": \"1\",\n"
            "  \"a\": \"2\",\n"
            "  \"inner\": {\n"
            "    \"enabled\": true\n"
            "  },\n"
            "  \"list\": [],\n"
            "  \"map\": {},\n"
            "  \"flags\": [\n"
            "    {\n"
            "      \"enabled\": true\n"
            "    },\n"
            "    {\n"
            "      \"enabled\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_indented(*parse("[1,[],{\"k\":[2]}]")), "[\n  1,\n  [],\n  {\n    \"k\": [\n      2\n    ]\n  }\n]");
}

TEST(Writer, TextWritersKeepDeclarationOrderAndTheValueSortsKeys) {
  // The map is filled with z first, yet even the text writers give y first: std::map sorts its
  // keys, and declaration order applies only to a record's fields.
  Outer o{"1", "2", {}, {"x"}, {{"z", "1"}, {"y", "2"}}, {}};
  EXPECT_EQ(*write_compact(o),
            R"({"b":"1","a":"2","inner":{"enabled":true},"list":["x"],"map":{"y":"2","z":"1"},"flags":[]})");
  EXPECT_EQ(to_compact(*to_value(o)),
            R"({"a":"2","b":"1","flags":[],"inner":{"enabled":true},"list":["x"],"map":{"y":"2","z":"1"}})");
  EXPECT_EQ(*write_compact(Empty{}), "{}");
  EXPECT_EQ(*to_value(Empty{}), Value::object());
}

// Covers both treatments of an absent optional: first and last are left out, middle is written as
// null. The tail is left out when empty.
struct Absent {
  std::optional<std::string> first;
  std::optional<std::string> middle;
  std::optional<std::uint32_t> last;
  std::vector<std::string> tail;
};
inline Fields<Absent> describe(Tag<Absent>) {
  return Fields<Absent>("Absent")
      .opt("first", &Absent::first, omit_none)
      .opt("middle", &Absent::middle)
      .opt("last", &Absent::last, omit_none)
      .def("tail", &Absent::tail, omit_empty);
}

TEST(Writer, AbsentFieldsAreNullOrLeftOutWithoutStrayCommas) {
  // Here middle follows an omitted field and precedes two more, so a comma tied to a field's
  // position instead of to what was written would show up.
  EXPECT_EQ(*write_compact(Absent{}), R"({"middle":null})");
  EXPECT_EQ(*write_indented(Absent{}), "{\n  \"middle\": null\n}");
  EXPECT_EQ(*write_compact(Absent{"f", "m", 3, {"t"}}), R"({"first":"f","middle":"m","last":3,"tail":["t"]})");
  EXPECT_EQ(*to_value(Absent{}), *parse(R"({"middle":null})"));
}

struct WithPath {
  std::string name;
  std::filesystem::path path;
};
inline Fields<WithPath> describe(Tag<WithPath>) {
  return Fields<WithPath>("WithPath").req("name", &WithPath::name).req("path", &WithPath::path);
}

TEST(Writer, PathThatIsNotUtf8FailsTheWholeWrite) {
  const WithPath bad{"n", std::filesystem::path("/tmp/\xed\xa0\x80x")};  // an encoded lone surrogate
  const char* message = "path contains invalid UTF-8 characters";
  // All three outputs must fail with the same message, whether they make text or a value.
  EXPECT_EQ(write_compact(bad).error().message(), message);
  EXPECT_EQ(write_indented(bad).error().message(), message);
  EXPECT_EQ(to_value(bad).error().message(), message);

  std::string out = "[";
  // The good name comes before the bad path, so the failure arises partway through the record.
  EXPECT_FALSE(append_compact(bad, out).ok());
  EXPECT_EQ(out, "[");  // nothing half-written is left behind
  // The same string stays usable after the failure, and the record lands directly behind the
  // bracket.
  ASSERT_TRUE(append_compact(WithPath{"n", "/tmp/é"}, out).ok());
  EXPECT_EQ(out, R"([{"name":"n","path":"/tmp/é"})");
}

TEST(Writer, ValueBuilderHoldsNumbersByKind) {
  ValueBuilder b;
  b.begin_array();
  b.i64(5);
  b.i64(-5);
  b.f64(std::nan(""));
  b.end_array();
  const Value v = b.take();
  // The library's is_number_integer is true for unsigned numbers too, so the narrower check is
  // needed to show that 5, given as signed, is held as unsigned.
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_TRUE(v[2].is_null());
}

// Matches the rule parse follows for repeated members.
TEST(Writer, RepeatedKeyInValueBuilderKeepsTheLast) {
  ValueBuilder b;
  b.begin_object();
  b.key("k");
  b.u64(1);
  b.key("k");
  b.u64(2);
  b.end_object();
  EXPECT_EQ(to_compact(b.take()), R"({"k":2})");
}

}  // namespace
}  // namespace zqv::json
