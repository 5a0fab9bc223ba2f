/*
 * Pins down how loosely typed JSON arguments become search and fetch arguments, how a time phrase
 * becomes a `When`, and what the tool list and a tool result look like as JSON. The arguments go
 * in as JSON text through `parsed`, so the number cases also depend on how the parser types a
 * literal, such as 4.0 against 4.
 */
#include "zqv-web/detail/tool_args.hpp"

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"

namespace zqv::web {
namespace {

using json::Value;

// The text must be valid JSON, since the parse result is dereferenced without a test.
Value parsed(std::string_view text) { return *json::parse(text); }

TEST(ToolArgs, MaxResultsFallsBackAndIsHeldToOneToTen) {
  // A number that was understood is moved into range (0 gives 1, 25 gives 10), while one that
  // wasn't gives the default 6, as with 2.5, -1 or true. "0x5" falls back too, because the letter
  // x is not accepted in a number.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"max_results":0})", 1},      {R"({"max_results":25})", 10},
      {R"({"max_results":"3"})", 3},    {R"({"max_results":2.5})", 6},
      {R"({"max_results":-1})", 6},     {R"({"max_results":"abc"})", 6},
      {R"({"max_results":true})", 6},   {R"({})", 6},
      {R"({"max_results":4.0})", 4},    {R"({"max_results":" +4 "})", 4},
      {R"({"max_results":"1e1"})", 10}, {R"({"max_results":"0x5"})", 6},
  };
  for (const auto& [arguments, expected] : cases)
    EXPECT_EQ(read_search_args(parsed(arguments)).max_results, expected) << arguments;
}

TEST(ToolArgs, OffsetAndNumbersBeyondSixtyFourBits) {
  EXPECT_EQ(read_fetch_args(parsed(R"({"url":"a.com","offset":"120"})")).offset, 120u);
  for (const char* bad : {R"({"offset":-5})", R"({"offset":1.5})", R"({"offset":"x"})", R"({"offset":null})"})
    EXPECT_EQ(read_fetch_args(parsed(bad)).offset, 0u) << bad;
  EXPECT_EQ(json_arg_as_u64(parsed("1e30")), std::numeric_limits<std::uint64_t>::max());
  // As a double this text rounds up to 2^64, which is past the range and so is held at the
  // maximum.
  EXPECT_EQ(json_arg_as_u64(Value("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_fetch_args(parsed(R"({"url":7})")).url, "");
}

TEST(ToolArgs, WhenReadsUnitsTimesTheLastNumber) {
  // The limits are in hours: 8 days are 192, past the 168 of a week; 31 days are 744, the last
  // value for a month; 32 days are 768. "1 week 2 days" uses the last number and the last unit, 2
  // x 24 = 48. "3days" is a single word, neither number nor unit.
  const std::pair<const char*, std::optional<When>> cases[] = {
      {"week", When::week},
      {"Past 3 days", When::week},
      {"24 hours", When::day},
      {"today", When::day},
      {"7 days", When::week},
      {"8 days", When::month},
      {"31 days", When::month},
      {"32 days", When::year},
      {"1 week 2 days", When::week},
      {"3days", std::nullopt},
      {"25 hours", When::week},
      {"2 weeks", When::month},
      {"5 weeks", When::year},
      {"2 months", When::year},
      {"recent", std::nullopt},
      {"7", std::nullopt},
      {"day", When::day},
      {"month", When::month},
      {"year", When::year},
      {"99999999999999999999 years", When::year},
      {"letzte\xC3\xA4week", When::week},  // a non-ASCII letter separates words
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_when(text), expected) << text;
}

TEST(ToolArgs, WhenTextIsTrimmedAndOnlyTextCounts) {
  SearchArgs args = read_search_args(parsed(R"({"query":" q ","when":"  recent "})"));
  // The query keeps its spaces; only `when` is trimmed.
  EXPECT_EQ(args.query, " q ");
  EXPECT_EQ(args.when_text, "recent");
  EXPECT_FALSE(args.when);
  EXPECT_EQ(read_search_args(parsed(R"({"when":5})")).when_text, "");
  EXPECT_EQ(read_search_args(parsed(R"({"when":"   "})")).when_text, "");
  EXPECT_EQ(when_not_understood_note("recent"),
            "[`when` \"recent\" was not understood, so these results are not limited by date: use day, week, "
            "month or year.]\n");
}

TEST(ToolArgs, CatalogueListsSearchThenFetchWithOneAnnotationSet) {
  const Value tools = web_tool_list();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["name"], "search");
  EXPECT_EQ(tools[1]["name"], "fetch");
  EXPECT_EQ(tools[0]["annotations"], tools[1]["annotations"]);
  // Keys come out in alphabetical order, not in the order the code lists them.
  EXPECT_EQ(json::to_compact(tools[0]["annotations"]),
            R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":true,"readOnlyHint":true})");
  EXPECT_EQ(tools[0]["inputSchema"]["required"], Value::array({"query"}));
  EXPECT_EQ(tools[1]["inputSchema"]["required"], Value::array({"url"}));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["when"]["enum"].size(), 4u);
}

TEST(ToolArgs, OutputInMcpForm) {
  EXPECT_EQ(json::to_compact(ToolOutput{"hi", true}.into_result()),
            R"({"content":[{"text":"hi","type":"text"}],"isError":true})");
}

}  // namespace
}  // namespace zqv::web
