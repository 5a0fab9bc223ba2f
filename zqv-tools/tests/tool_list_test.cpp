#include "zqv-tools/detail/tool_list.hpp"

#include <gtest/gtest.h>

namespace zqv::tools {
namespace {

std::string error_of(std::string_view text, const std::vector<std::string>& offered = {}) {
  Result<std::vector<json::Value>> list = build_tool_list(text, offered);
  return list ? std::string("(a list)") : list.error().message();
}

const char* kThree = R"([
  {"name": "echo", "description": "Says it back", "inputSchema": {"type": "object"}, "title": "Echo",
   "annotations": {"readOnlyHint": true}, "extra": 1},
  {"name": "sum", "description": "Adds", "inputSchema": {"type": "object", "properties": {}}, "title": 5,
   "annotations": []},
  {"name": "time.now-2_x", "description": "", "inputSchema": {"type": "object"}}
])";

TEST(ToolList, BuildsEntriesInOrder) {
  Result<std::vector<json::Value>> list = build_tool_list(kThree, {});
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], json::parse(R"({"name": "echo", "description": "Says it back", "inputSchema":
    {"type": "object"}, "title": "Echo", "annotations": {"readOnlyHint": true}})")
                            .value());
  EXPECT_EQ((*list)[1], json::parse(R"({"name": "sum", "description": "Adds",
    "inputSchema": {"type": "object", "properties": {}}})")
                            .value());
  Result<std::vector<json::Value>> only = build_tool_list(kThree, {"sum", "absent"});
  ASSERT_TRUE(only);
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ((*only)[0].at("name"), "sum");
  EXPECT_TRUE(build_tool_list(" [] ", {})->empty());
}

TEST(ToolList, RefusesBadDescriptions) {
  const std::string schema = R"("description": "d", "inputSchema": {"type": "object"})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[" + std::string(32766, ' ') + "]", "(a list)"},
      {"[" + std::string(32767, ' ') + "]", "its list of tools is over 32 KB"},
      {R"({"name": "x"})",
       "its list of tools isn't a JSON array: invalid type: map, expected a sequence at line 1 column 0"},
      {"[{\"name\": \"a\", " + schema + "}, {\"name\": \"b\", " + schema + R"(}, {"name": "c", "description": "d"}])",
       "its tool number 3 has no name, description or input schema"},
      {R"([{"name": "a", "description": "d", "inputSchema": {"type": "string"}}])",
       "its tool number 1 has no name, description or input schema"},
      {"[{\"name\": \"" + std::string(65, 'n') + "\", " + schema + "}]",
       "its tool number 1 has no name, description or input schema"},
      {"[{\"name\": \"" + std::string(64, 'n') + "\", " + schema + "}]", "(a list)"},
      {"[{\"name\": \"with space\", " + schema + "}]", "its tool number 1 has no name, description or input schema"},
      {"[{\"name\": \"a\", " + schema + "}, {\"name\": \"a\", " + schema + "}]", "it has two tools named a"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text.substr(0, 80);
  // A duplicate counts even when the manifest doesn't offer that name.
  EXPECT_EQ(error_of("[{\"name\": \"a\", " + schema + "}, {\"name\": \"a\", " + schema + "}]", {"b"}),
            "it has two tools named a");
  EXPECT_TRUE(error_of("[1,").starts_with("its list of tools isn't a JSON array: "));
}

}  // namespace
}  // namespace zqv::tools
