/*
 * Checks how freeform tools and non-ASCII parameter names are turned into plain function tools.
 * Each conversion edits the tool JSON and records in a ToolNameTable what it changed, so the tests
 * look at both. Most cases call the helpers directly; the last sends a whole request through
 * normalize_responses_request, where the aliases made from the tools must also reach the calls in
 * the history.
 */
#include "codex-responses-shim/request/detail/freeform.hpp"

#include <gtest/gtest.h>

#include "codex-responses-shim/request/normalize.hpp"
#include "codex-responses-shim/request/tests/json_text.hpp"

namespace zqv::shim {
namespace {

using testing::js;

TEST(FreeformTool, BecomesAFunctionWithItsGrammarInTheDescription) {
  struct Case {
    const char* tool;
    const char* description;
  };
  // Without a syntax the word "grammar" stands in for it, which gives "this grammar grammar". A
  // text format has no definition to pass on, so the description stays as it was.
  const Case cases[] = {
      {R"({"type": "custom", "format": {"type": "grammar", "syntax": "lark", "definition": "D"}})",
       "\n\nPass the complete input as the `input` string argument. It must match this lark grammar:\nD"},
      {R"({"type": "custom", "description": "Patch.", "format": {"definition": "D"}})",
       "Patch.\n\nPass the complete input as the `input` string argument. It must match this grammar grammar:\nD"},
      {R"({"type": "custom", "description": "Text.", "format": {"type": "text"}})", "Text."},
  };
  for (const Case& c : cases) {
    ToolNameTable table;
    json::Value function = freeform_tool_to_function(js(c.tool), "apply", table);
    EXPECT_EQ(function["description"], c.description) << c.tool;
    EXPECT_EQ(function["name"], "apply");
    EXPECT_EQ(function["parameters"]["required"], js(R"(["input"])"));
    EXPECT_TRUE(table.is_converted_custom("apply"));
  }
}

TEST(ParameterAliases, NonAsciiNamesGetAsciiAliasesInSchemaAndRequired) {
  json::Value tool = js(R"({"type": "function", "name": "t", "parameters": {"type": "object",
    "properties": {"größe": {"type": "number"}, "名前": {"type": "string"}, "ok": {}},
    "required": ["größe", "名前", "ok"]}})");
  ToolNameTable table;
  EXPECT_EQ(alias_parameters(tool, table), 2u);
  // An alias is "p", a running number and whatever ASCII the name has left: "größe" keeps "gre"
  // and becomes p1_gre, "名前" keeps nothing and becomes p2. The required list must change with the
  // properties, or it would name parameters the schema lacks.
  EXPECT_EQ(tool["parameters"], js(R"({"type": "object",
    "properties": {"p1_gre": {"type": "number"}, "p2": {"type": "string"}, "ok": {}},
    "required": ["p1_gre", "p2", "ok"]})"));
  const auto renames = table.renames_for("t");
  EXPECT_EQ(std::vector<KeyRename>(renames.begin(), renames.end()),
            (std::vector<KeyRename>{{"p1_gre", "größe"}, {"p2", "名前"}}));
}

TEST(ParameterAliases, TakenNamesAreSkippedAndAsciiToolsStayUnchanged) {
  json::Value tool = js(R"({"name": "t", "parameters": {"properties": {"p1": {}, "名前": {}}}})");
  ToolNameTable table;
  alias_parameters(tool, table);
  // p1 is a real parameter of this tool, so using it as an alias would merge two parameters.
  EXPECT_TRUE(tool["parameters"]["properties"].contains("p2"));

  json::Value plain = js(R"({"name": "u", "parameters": {"properties": {"a": {}}}})");
  const json::Value before = plain;
  EXPECT_EQ(alias_parameters(plain, table), 0u);
  EXPECT_EQ(plain, before);
  EXPECT_TRUE(table.renames_for("u").empty());
}

TEST(ParameterAliases, HistoryArgumentsUseTheAliases) {
  json::Value request = js(R"({
    "tools": [{"type": "function", "name": "t", "parameters": {"properties": {"größe": {}}}}],
    "input": [
      {"type": "function_call", "call_id": "a", "name": "t", "arguments": "{\"größe\": 3}"},
      {"type": "function_call", "call_id": "b", "name": "t", "arguments": "not json"},
      {"type": "function_call", "call_id": "c", "name": "t", "arguments": "[1, 2]"},
      {"type": "function_call", "call_id": "d", "name": "t", "arguments": "{ \"other\" : 1 }"}]})");
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  EXPECT_EQ(r.params_aliased, 1u);
  const json::Value& input = request["input"];
  // Arguments that parse as an object are written back compactly, even when no key was renamed, as
  // the last call shows. Text that isn't JSON, or is JSON but no object, stays byte for byte.
  EXPECT_EQ(input[0]["arguments"], "{\"p1_gre\":3}");
  EXPECT_EQ(input[1]["arguments"], "not json");
  EXPECT_EQ(input[2]["arguments"], "[1, 2]");
  EXPECT_EQ(input[3]["arguments"], "{\"other\":1}");
}

}  // namespace
}  // namespace zqv::shim
