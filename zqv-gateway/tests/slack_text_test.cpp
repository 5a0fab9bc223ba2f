/*
 * Fixes what Slack markup and commands turn into on the way in, and how text and choices are cut
 * and laid out as blocks on the way out. The functions are called directly with literals, and no
 * state passes between the tests. Character limits include the ellipsis that marks a cut.
 */
#include "zqv-gateway/slack_text.hpp"

#include <gtest/gtest.h>

namespace zqv::gateway {
namespace {

using Chunks = std::vector<std::string>;

TEST(SlackText, PlainText) {
  // A label equal to its address is shown once, and a lone < stays. Entities are decoded in one
  // pass: &amp;lt; gives &lt;, where a second pass would go on to <.
  const std::pair<const char*, const char*> cases[] = {
      {"hi <@U1|@ann> see <https://x.example|the page> &amp; <!here>",
       "hi @ann see the page (https://x.example) & @here"},
      {"<https://x.example|https://x.example> <#C1> <#C2|#general> <#C3|random>",
       "https://x.example #C1 #general #random"},
      {"<!channel|@channel> then a < b", "@channel then a < b"},
      {"&amp;lt; &lt;b&gt;", "&lt; <b>"},
      {"<mailto:a@b.c> <|label>", "mailto:a@b.c label ()"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slack_plain_text(in), out) << in;
}

TEST(SlackText, Commands) {
  EXPECT_TRUE(std::holds_alternative<wire::HelpCommand>(parse_slack_command_text("")));
  EXPECT_TRUE(std::holds_alternative<wire::HelpCommand>(parse_slack_command_text("   ")));
  EXPECT_TRUE(std::holds_alternative<wire::HelpCommand>(parse_slack_command_text("help")));
  EXPECT_TRUE(std::holds_alternative<wire::HelpCommand>(parse_slack_command_text("dance")));
  EXPECT_TRUE(std::holds_alternative<wire::StopCommand>(parse_slack_command_text("stop now please")));
  // The command word matches in any case, but the payload keeps its own; the words after it are
  // dropped.
  EXPECT_EQ(std::get<wire::StartCommand>(parse_slack_command_text("PAIR  AbC123 x")).payload, "AbC123");
  EXPECT_FALSE(std::get<wire::StartCommand>(parse_slack_command_text("start")).payload);

  EXPECT_EQ(slack_chat_ref("A1", std::nullopt, "D42"),
            (wire::ChatRef{"slack", "A1", "D42", wire::ChatKind::dm, std::nullopt}));
  EXPECT_EQ(slack_chat_ref("A1", "T9", "C42").kind, wire::ChatKind::group);
  EXPECT_EQ(slack_chat_ref("A1", "T9", "").kind, wire::ChatKind::group);
}

TEST(SlackText, CuttingAndSplitting) {
  EXPECT_EQ(truncate_chars(std::string(3001, 'a'), 3000), std::string(2999, 'a') + "\u2026");
  EXPECT_EQ(truncate_chars(std::string(3000, 'a'), 3000), std::string(3000, 'a'));
  // An é takes two bytes in UTF-8, so this tells a character limit from a byte limit: three
  // characters against 2 keep one and add the ellipsis.
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");

  EXPECT_EQ(split_paragraph_chunks("aaaa\n\nbbbb", 10), Chunks{"aaaa\n\nbbbb"});
  // 5 + 2 + 5 is 12, over the limit of 10, so the cut falls on the paragraph break, which is
  // dropped; 4 + 2 + 4 above just fits.
  EXPECT_EQ(split_paragraph_chunks("aaaaa\n\nbbbbb", 10), (Chunks{"aaaaa", "bbbbb"}));
  EXPECT_EQ(split_paragraph_chunks(std::string(25, 'x'), 10),
            (Chunks{std::string(10, 'x'), std::string(10, 'x'), std::string(5, 'x')}));
  EXPECT_EQ(split_paragraph_chunks("\n\n\n\nab", 10), Chunks{"ab"});
  EXPECT_EQ(split_paragraph_chunks("a\n\n\n\nb", 10), Chunks{"a\n\n\n\nb"});
  EXPECT_TRUE(split_paragraph_chunks("  \n ", 10).empty());
}

TEST(SlackText, Blocks) {
  std::vector<wire::Choice> choices;
  // 30 choices exceed the 25 buttons kept, and labels of 76 letters are cut to 74 plus the
  // ellipsis, 75 in all.
  for (int i = 0; i < 30; ++i) choices.push_back({"c" + std::to_string(i), std::string(76, 'L')});
  const auto blocks = question_blocks("Allow?", "tok", choices);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], (json::Value{{"type", "section"}, {"text", {{"type", "plain_text"}, {"text", "Allow?"}}}}));
  const auto& buttons = blocks[1]["elements"];
  ASSERT_EQ(buttons.size(), 25u);
  EXPECT_EQ(buttons[24]["action_id"], "zqv-24");
  EXPECT_EQ(buttons[3]["value"], "tok:c3");
  EXPECT_EQ(buttons[0]["text"]["text"], std::string(74, 'L') + "\u2026");
  EXPECT_EQ(notice_blocks("main", "note")[1],
            (json::Value{{"type", "context"},
                         {"elements", json::Value::array({{{"type", "plain_text"}, {"text", "note"}}})}}));
  EXPECT_EQ(markdown_blocks("**x**"), json::Value::array({{{"type", "markdown"}, {"text", "**x**"}}}));
}

}  // namespace
}  // namespace zqv::gateway
