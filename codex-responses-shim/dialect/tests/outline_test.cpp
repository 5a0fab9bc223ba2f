/*
 * Checks the scanners that look at an event's JSON without parsing it in full. outline_event
 * reports the type, which index keys are present at the top level, and whether a call or a
 * reasoning item sits anywhere inside. object_members cuts an object into the raw texts of its
 * members, and member_text looks one up. Both give no result for input they can't read with
 * certainty, so a caller has to be ready to fall back to a real parser.
 */
#include "codex-responses-shim/dialect/detail/event_outline.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace zqv::shim {
namespace {

TEST(EventOutline, ReadsTheTopLevelOnly) {
  // The delta holds an escaped backslash, an escaped quote and a brace, and ends in another
  // escaped backslash. The scanner must pair backslashes from the left to find the closing quote,
  // and must not take the brace for the object's end.
  auto outline =
      outline_event(R"( {"delta": "a \\\" } \\", "type":"t.delta", "item_id": "m", "output_index": 0, "n": null} )");
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->type, "t.delta");
  EXPECT_TRUE(outline->has_item_id);
  EXPECT_TRUE(outline->has_output_index);
  EXPECT_FALSE(outline->has_sequence_number);
  EXPECT_FALSE(outline->has_content_index);
  EXPECT_TRUE(outline->scalars_only);

  // The type inside "part" must not be taken for the event's own, and brackets within strings must
  // not upset the nesting.
  outline = outline_event(R"({"part": {"type": "x", "a": ["}", {"b": "]"}]}, "type": "t", "content_index": 0})");
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->type, "t");
  EXPECT_FALSE(outline->scalars_only);
  EXPECT_TRUE(outline->has_content_index);
  EXPECT_FALSE(outline->holds_calls_or_reasoning);
}

TEST(EventOutline, SeesCallsAndReasoningAnywhereInside) {
  // The first case has "type" as a value, which must not count. The escaped spellings must count,
  // since a missed call would be passed on without being repaired.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {R"({"type": "t", "item": {"type": "message", "content": [{"type": "output_text", "text": "type"}]}})", false},
      {R"({"type": "t", "response": {"output": [{"type": "function_call", "name": "f"}]}})", true},
      {R"({"type": "t", "item": {"type" : "reasoning"}})", true},
      {R"({"type": "t", "item": {"type": "custom_tool_call"}})", true},
      {R"({"type": "t", "item": {"typ\u0065": "function_call"}})", true},  // a key written with escapes
      {R"({"type": "t", "item": {"type": "function\u005fcall"}})", true},
  };
  for (const auto& [json, holds] : cases) {
    auto outline = outline_event(json);
    ASSERT_TRUE(outline) << json;
    EXPECT_EQ(outline->holds_calls_or_reasoning, holds) << json;
  }
}

TEST(EventOutline, LeavesAnythingUnusualToTheParser) {
  // In each case the result is empty rather than a partial outline, even where the type has
  // already been read.
  for (std::string_view json : {
           R"({"delta": "x"})",                   // no type
           R"({"type": "t\u0061"})",              // an escaped type
           R"({"ty\u0070e": "t", "type": "u"})",  // an escaped key
           R"({"type": "t", "type": "u"})",       // a key twice
           R"({"type": "t", "delta": "open)",     // unterminated string
           R"({"type": "t", "part": {"a": 1})",   // unclosed object
           R"({"type": "t"} trailing)",           // more after the object
           R"({"type": "t" "delta": 1})",         // no comma
           R"(["type", "t"])",                    // not an object
       }) {
    EXPECT_FALSE(outline_event(json)) << json;
  }
}

TEST(ObjectMembers, GivesEachValueAsWritten) {
  // Values keep their quotes, escapes and inner spacing; only the space around them is dropped.
  const auto members = object_members(R"( {"a": "x\"}", "b" : {"c": [1, "]"]}, "d":null} )");
  ASSERT_TRUE(members);
  EXPECT_EQ(*members, (MemberTexts{{"a", R"("x\"}")"}, {"b", R"({"c": [1, "]"]})"}, {"d", "null"}}));
  EXPECT_EQ(member_text(*members, "b"), R"({"c": [1, "]"]})");
  EXPECT_EQ(member_text(*members, "e"), std::nullopt);
  // An empty object is a success with no members, which differs from the empty result for bad
  // input.
  EXPECT_EQ(object_members(" {} "), MemberTexts{});
  // A repeated key, an escaped key, an unclosed object, trailing text and an array are all
  // refused.
  for (std::string_view json :
       {R"({"a": 1, "a": 2})", R"({"\u0061": 1})", R"({"a": {"b": 1})", R"({"a": 1} x)", "[1]"}) {
    EXPECT_FALSE(object_members(json)) << json;
  }
}

}  // namespace
}  // namespace zqv::shim
