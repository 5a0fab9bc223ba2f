/*
 * Checks the JSON form of Part, a record told apart by its "kind" member, against exact compact
 * text and the start of error messages. Most cases go through rewritten(), which reads and writes
 * back, so one table covers both the loose input that is accepted and the single form that is
 * written. The other tests cover lists of parts and check that reading from text and from a parsed
 * value agree.
 */
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/addons/parts.hpp"

namespace zqv::runtime::addons {
namespace {

using testing::read_error;
using ::testing::StartsWith;

// The part read from `text` written back as compact text, or the reading error.
std::string rewritten(std::string_view text) {
  // Both results share one string so that the table needs one expected column. A written part
  // starts with a brace, so it can't be mistaken for the "error: " form.
  Result<Part> part = json::read<Part>(text);
  if (!part) return "error: " + part.error().message();
  return json::write_compact(*part).value();
}

// A kind that is a string but not a known one, even just "Builtin" with a capital, reads as the
// unknown part and loses its other members when written. A kind that is missing, repeated or not a
// string is an error instead.
TEST(Part, ReadsAndWritesEachKind) {
  // Defaults differ by member. A missing auth is written as "none", empty tools are left out, and
  // allow is written even when it is {}. Null doesn't count as missing: auth and tools both refuse
  // it. Inside allow an empty http list is dropped, while members without a field of their own are
  // kept after http and sorted at each level, so b comes before fs, and a before z within b.
  const struct {
    // A part may also be an array, with the kind first and the fields after it in order.
    // ["remoteServer", "s", "u"] may stop there because auth and tools have defaults, but
    // ["runtime"] fails; its "length 0" counts only what follows the kind. Sizes are unsigned
    // 64-bit: 18446744073709551615, the largest, comes back unchanged, while -1 and 1.5 are
    // refused.
    const char* text;
    const char* written;  // or the start of "error: " + message
  } cases[] = {
      {R"({"kind": "builtin", "server": "documents"})", R"({"kind":"builtin","server":"documents"})"},
      {R"({"server": "documents", "kind": "builtin"})", R"({"kind":"builtin","server":"documents"})"},
      {R"({"kind": "Builtin", "server": "documents"})", R"({"kind":"unknown"})"},
      {R"({"kind": "unknown"})", R"({"kind":"unknown"})"},
      {R"({"kind": ""})", R"({"kind":"unknown"})"},
      {R"({"kind": "plugin", "id": "x", "anything": [1, {"a": null}]})", R"({"kind":"unknown"})"},
      {R"({"kind": 1})", "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"kind": null})", "error: invalid type: null, expected variant identifier"},
      {R"({"kind": {}})", "error: invalid type: map, expected variant identifier"},
      {R"({"server": "documents"})", "error: missing field `kind`"},
      {R"({"kind": "builtin", "kind": "builtin", "server": "d"})", "error: duplicate field `kind`"},
      {R"("builtin")", "error: invalid type: string \"builtin\", expected internally tagged enum Part"},
      {R"({"kind": "remoteServer", "server": "s", "url": "https://r"})",
       R"({"kind":"remoteServer","server":"s","url":"https://r","auth":"none"})"},
      {R"({"kind": "remoteServer", "server": "s", "url": "u", "auth": "OAUTH"})",
       R"({"kind":"remoteServer","server":"s","url":"u","auth":"unknown"})"},
      {R"({"kind": "remoteServer", "server": "s", "url": "u", "auth": {"oauth": {}}})",
       R"({"kind":"remoteServer","server":"s","url":"u","auth":"oauth"})"},
      {R"({"kind": "remoteServer", "server": "s", "url": "u", "auth": null})", "error: invalid type: null"},
      {R"({"kind": "remoteServer", "server": "s"})", "error: missing field `url`"},
      {R"({"kind": "remoteServer", "server": "s", "url": "u", "tools": {"only": [], "ask": []}})",
       R"({"kind":"remoteServer","server":"s","url":"u","auth":"none"})"},
      {R"({"kind": "remoteServer", "server": "s", "url": "u", "tools": {"ask": ["rm"], "x": 1}})",
       R"({"kind":"remoteServer","server":"s","url":"u","auth":"none","tools":{"ask":["rm"]}})"},
      {R"({"kind": "remoteServer", "server": "s", "url": "u", "tools": null})", "error: invalid type: null"},
      {R"({"kind": "sandboxedServer", "server": "s", "package": {"url": "p", "size": 1, "sha256": "d"}})",
       R"({"kind":"sandboxedServer","server":"s","package":{"url":"p","size":1,"sha256":"d"},"allow":{}})"},
      {R"({"kind": "sandboxedServer", "server": "s", "package": {"url": "p", "size": 1, "sha256": "d"},
           "allow": {"http": [], "fs": ["/tmp"], "b": {"z": 1, "a": 2}}})",
       R"({"kind":"sandboxedServer","server":"s","package":{"url":"p","size":1,"sha256":"d"},"allow":{"b":{"a":2,"z":1},"fs":["/tmp"]}})"},
      {R"({"kind": "sandboxedServer", "server": "s", "package": {"url": "p", "size": 1, "sha256": "d"},
           "allow": {"fs": 1, "http": ["https://a"]}})",
       R"({"kind":"sandboxedServer","server":"s","package":{"url":"p","size":1,"sha256":"d"},"allow":{"http":["https://a"],"fs":1}})"},
      {R"({"kind": "sandboxedServer", "server": "s", "package": {"url": "p", "size": 1, "sha256": "d"}, "allow": []})",
       "error: invalid type: sequence, expected struct Grants"},
      {R"({"kind": "skillPack", "package": {"url": "p", "size": 18446744073709551615, "sha256": "d"}, "skills": []})",
       R"({"kind":"skillPack","package":{"url":"p","size":18446744073709551615,"sha256":"d"},"skills":[]})"},
      {R"({"kind": "skillPack", "package": {"url": "p", "size": 1, "sha256": "d"}})", "error: missing field `skills`"},
      {R"({"kind": "skillPack", "package": {"url": "p", "size": 1}, "skills": []})", "error: missing field `sha256`"},
      {R"({"kind": "skillPack", "package": {"url": "p", "size": -1, "sha256": "d"}, "skills": []})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"kind": "skillPack", "package": {"url": "p", "size": 1.5, "sha256": "d"}, "skills": []})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"kind": "runtime", "family": "python"})", R"({"kind":"runtime","family":"python"})"},
      {R"(["runtime", "python"])", R"({"kind":"runtime","family":"python"})"},
      {R"(["remoteServer", "s", "u"])", R"({"kind":"remoteServer","server":"s","url":"u","auth":"none"})"},
      {R"(["runtime"])", "error: invalid length 0, expected struct variant Part::Runtime with 1 element"},
      {R"(["runtime", "python", "x"])", "error: "},
  };
  // Comparing only the start lets an expected error leave out the end of the message; the last
  // case accepts any error at all. The text is printed on failure because the cases have no names.
  for (const auto& c : cases) EXPECT_THAT(rewritten(c.text), StartsWith(c.written)) << c.text;
}

TEST(Part, ListsReadAndWriteInOrder) {
  using Parts = std::vector<Part>;
  const Parts parts =
      testing::must_read<Parts>(R"([{"kind": "builtin", "server": "a"}, {"kind": "builtin", "server": "b"}])");
  EXPECT_EQ(parts, (Parts{BuiltinPart{"a"}, BuiltinPart{"b"}}));
  EXPECT_EQ(json::write_compact(Parts{}).value(), "[]");
  // One bad element fails the whole list; the good part before it isn't returned. The message is
  // about the missing field, not about the list.
  EXPECT_THAT(read_error<Parts>(R"([{"kind": "builtin", "server": "a"}, {"kind": "builtin"}])"),
              StartsWith("missing field `server`"));
}

TEST(Part, ValueReadingAgreesWithTextReading) {
  // The url stands before the server here, so the reader must go by name and not by position.
  const char* text =
      R"({"kind": "remoteServer", "url": "u", "server": "s", "auth": "oauth", "tools": {"only": ["a"]}})";
  const Part from_text = testing::must_read<Part>(text);
  EXPECT_EQ(json::from_value<Part>(json::parse(text).value()).value(), from_text);
  // Agreement alone could hide a mistake made by both ways of reading, so the result is also
  // compared with a part built by hand. The second list in ToolLimits is "ask", which the text
  // leaves out and which must therefore be empty.
  EXPECT_EQ(from_text, Part(RemoteServerPart{"s", "u", RemoteAuth::oauth, ToolLimits{{"a"}, {}}}));
}

}  // namespace
}  // namespace zqv::runtime::addons
