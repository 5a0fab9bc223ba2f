#include "codex-responses-shim/dialect/tool_names.hpp"

#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/dialect.hpp"

namespace zqv::shim {
namespace {

TEST(ToolNameTable, FlattenJoinsAndDeduplicates) {
  ToolNameTable table;
  EXPECT_EQ(table.flatten("files_", "read"), "files_read");
  EXPECT_EQ(table.flatten("files", "read"), "files__read");
  EXPECT_EQ(table.flatten("a.", "b"), "a.b");
  EXPECT_EQ(table.flatten("mcp__web", "echo"), "mcp__web__echo");
  EXPECT_EQ(table.flatten("functions", "exec_command"), "exec_command");
  EXPECT_EQ(table.flatten("", "view_image"), "view_image");
  EXPECT_EQ(table.flatten("files", "read"), "files__read");  // same pair, same name

  // Later pairs with an existing base name get B_2, B_3; plain tools too.
  EXPECT_EQ(table.flatten("", "files_read"), "files_read_2");
  EXPECT_EQ(table.flatten("functions", "files_read"), "files_read_3");
}

TEST(ToolNameTable, ReadsBack) {
  ToolNameTable table;
  EXPECT_TRUE(table.empty());
  table.flatten("mcp__web", "echo");
  table.flatten("functions", "exec_command");
  EXPECT_FALSE(table.empty());

  EXPECT_EQ(table.agent_name("mcp__web__echo"), (AgentToolName{"mcp__web", "echo"}));
  EXPECT_EQ(table.agent_name("exec_command"), (AgentToolName{std::nullopt, "exec_command"}));
  EXPECT_EQ(table.agent_name("unknown"), (AgentToolName{std::nullopt, "unknown"}));
  EXPECT_EQ(table.unflatten("mcp__web__echo"), (std::pair<std::string, std::string>{"mcp__web", "echo"}));
  EXPECT_EQ(table.unflatten("exec_command"), std::nullopt);
  EXPECT_EQ(table.unflatten("unknown"), std::nullopt);

  table.add_converted_custom("apply_patch");
  EXPECT_TRUE(table.is_converted_custom("apply_patch"));
  EXPECT_FALSE(table.is_converted_custom("exec_command"));

  EXPECT_TRUE(table.renames_for("t").empty());
  table.add_argument_rename("t", "path", "file_path");
  table.add_argument_rename("t", "q", "query");
  ASSERT_EQ(table.renames_for("t").size(), 2u);
  EXPECT_EQ(table.renames_for("t")[1], (KeyRename{"q", "query"}));
}

TEST(UpstreamHeaders, KeyHeaderPerDialect) {
  const auto chat = upstream_headers(Dialect::chat, "  sk-abc  ");
  EXPECT_EQ(chat, (UpstreamHeaders{{"accept", "text/event-stream"},
                                   {"authorization", "Bearer sk-abc"},
                                   {"content-type", "application/json"}}));
  const auto messages = upstream_headers(Dialect::messages, "k\t1");
  EXPECT_EQ(messages.at("x-api-key"), "k\t1");
  EXPECT_EQ(messages.at("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(messages.contains("authorization"));
  EXPECT_EQ(upstream_headers(Dialect::messages, std::nullopt).size(), 3u);

  for (std::string_view bad : {"k\xC3\xA9y", "key\nInjected: 1", "   "}) {
    EXPECT_FALSE(upstream_headers(Dialect::chat, bad).contains("authorization")) << bad;
    EXPECT_FALSE(upstream_headers(Dialect::messages, bad).contains("x-api-key")) << bad;
  }
}

TEST(ReplyTranslatorChoice, ByDialect) {
  EXPECT_FALSE(new_reply_translator(Dialect::responses, {"m", 0}));
  auto chat = new_reply_translator(Dialect::chat, {"m", 0});
  ASSERT_TRUE(chat);
  EXPECT_NE(chat->push("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n").find("output_text.delta"),
            std::string::npos);
  auto messages = new_reply_translator(Dialect::messages, {"m", 7});
  ASSERT_TRUE(messages);
  EXPECT_NE(messages->finish().find("response.failed"), std::string::npos);
  EXPECT_EQ(dialect_path(Dialect::chat), "/chat/completions");
  EXPECT_EQ(dialect_path(Dialect::messages), "/v1/messages");
}

}  // namespace
}  // namespace zqv::shim
