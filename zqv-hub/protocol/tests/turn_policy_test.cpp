#include "zqv-hub/protocol/turn_policy.hpp"

#include <gtest/gtest.h>

namespace zqv::hub {
namespace turn_policy_test {

// Every name the agent's MCP table may hold: the built-in roles, an add-on's
// server, the person's own, and one the configuration can't name.
const std::vector<std::string> kServers = {"documents", "skills",   "media",    "web",     "schedule",
                                           "mail",      "zq-notes", "my-tools", "bad.name"};

// What the config says of one server: "off", "prompt", "approve", or "" for nothing.
std::string said(const json::Value& config, const std::string& server) {
  const std::string key = "mcp_servers." + server;
  if (config.contains(key + ".enabled")) return config[key + ".enabled"] == false ? "off" : "on?";
  if (config.contains(key + ".default_tools_approval_mode"))
    return config[key + ".default_tools_approval_mode"].get<std::string>();
  return "";
}

// A conversation's permissions over every server: without skills and apps
// none runs, offline the web server is off, and each other app asks first
// with "Ask before each skill or app"; without it each goes ahead where
// Settings has tools ask, and otherwise keeps the mode the agent's
// configuration gives it (""). The follow-ups and the document reader stay
// as the agent has them, whatever the switches.
TEST(ServersConfig, AConversationsPermissionsOverEveryServerTheAgentRuns) {
  struct Case {
    bool online, tools, ask_tools, asks_by_default;
    const char* web;
    const char* other_apps;  // skills, media, mail, zq-notes, my-tools
  };
  const Case cases[] = {
      {true, true, true, false, "prompt", "prompt"},   {true, true, true, true, "prompt", "prompt"},
      {true, true, false, true, "approve", "approve"}, {true, true, false, false, "", ""},
      {false, true, true, false, "off", "prompt"},     {false, true, false, true, "off", "approve"},
      {false, true, false, false, "off", ""},          {true, false, true, true, "off", "off"},
      {true, false, false, false, "off", "off"},       {false, false, true, false, "off", "off"},
      {false, false, false, true, "off", "off"},
  };
  for (const Case& c : cases) {
    const ServerAccess access = conversation_access({c.online, c.tools, c.ask_tools}, c.asks_by_default);
    const json::Value config = servers_config(kServers, access);
    SCOPED_TRACE(json::to_compact(config));
    for (const std::string& server : kServers) {
      const bool kept = server == "documents" || server == "schedule" || server == "bad.name";
      const std::string expected = kept ? "" : server == "web" ? c.web : c.other_apps;
      EXPECT_EQ(said(config, server), expected) << server;
    }
  }
}

TEST(ServersConfig, AsConfiguredOnlySwitchesOffAndNamesEachServerOnce) {
  EXPECT_EQ(servers_config({}, {true, true, ToolAsking::Ask}), json::Value::object());
  EXPECT_EQ(servers_config({"web", "mail", "web"}, {false, true, ToolAsking::AsConfigured}),
            json::Value({{"mcp_servers.web.enabled", false}}));
}

}  // namespace turn_policy_test
}  // namespace zqv::hub
