/*
 * Checks how tool server settings are read from a config object, compared for strictness and
 * merged from several wishes. Expected values are mostly built with the same read helper, so the
 * tests compare whole ThreadConfig values and not single fields.
 */
#include "zqv-hub/protocol/thread_config.hpp"

#include <gtest/gtest.h>

namespace zqv::hub {
namespace {

ThreadConfig read(const char* text) { return ThreadConfig::read(json::parse(text).value()); }

TEST(ThreadConfig, ReadsOnlyWhatDecidesHowTheToolServersRun) {
  // Only one key survives: web's mode is dropped because web is off, enabled:true says nothing,
  // a.b is not accepted as a server name, and 7 is not a string.
  EXPECT_EQ(read(R"({"mcp_servers.web.enabled":false,"mcp_servers.web.default_tools_approval_mode":"prompt",)"
                 R"("mcp_servers.mail.enabled":true,"mcp_servers.a.b.enabled":false,"model":"x",)"
                 R"("mcp_servers.docs.default_tools_approval_mode":7})")
                .to_json(),
            json::parse(R"({"mcp_servers.web.enabled":false})").value());
  for (const char* nothing : {"null", "[]", R"("text")", "{}"}) EXPECT_EQ(read(nothing), ThreadConfig{}) << nothing;
}

TEST(ThreadConfig, TheStricterApprovalAsksMore) {
  struct Case {
    const char* a;
    const char* b;
    const char* stricter;
  };
  // An empty mode means nothing was said. It outranks "approve", but two differing modes that are
  // neither "prompt" nor "approve" give "prompt". Both argument orders must agree.
  for (const Case& c : {Case{"approve", "prompt", "prompt"}, Case{"", "approve", ""}, Case{"", "prompt", "prompt"},
                        Case{"auto", "auto", "auto"}, Case{"", "auto", "prompt"}, Case{"writes", "auto", "prompt"}}) {
    EXPECT_EQ(stricter_approval(c.a, c.b), c.stricter) << c.a << " " << c.b;
    EXPECT_EQ(stricter_approval(c.b, c.a), c.stricter) << c.b << " " << c.a;
  }
}

TEST(ThreadConfig, CombinedNobodysToolsAskLessAndCurrentWishesSwitchOff) {
  const ThreadConfig chat = read(R"({"mcp_servers.mail.default_tools_approval_mode":"prompt",)"
                                 R"("mcp_servers.web.enabled":false})");
  const ThreadConfig window = read(R"({"mcp_servers.mail.default_tools_approval_mode":"approve"})");
  // Web stays off although the window never mentions it, since one current wish is enough; for
  // mail, "prompt" beats "approve".
  EXPECT_EQ(combined_config(std::vector<ConfigWish>{{chat, true}, {window, true}}), chat);
  // The chat asked before the conversation went online: the web runs again,
  // as the window asks; mail still asks.
  EXPECT_EQ(combined_config(std::vector<ConfigWish>{{chat, false}, {window, true}}),
            read(R"({"mcp_servers.mail.default_tools_approval_mode":"prompt"})"));
  EXPECT_EQ(combined_config(std::vector<ConfigWish>{}), ThreadConfig{});
}

}  // namespace
}  // namespace zqv::hub
