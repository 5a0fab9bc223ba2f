/*
 * Checks what the shim does with statements about network access in a request. One half covers the
 * note placed after each "enabled" statement in instruction texts; the other covers the hints
 * gathered from the request, which are whether the network is enabled and which commands were run
 * earlier. Both depend on who wrote a text, since a statement in an ordinary user message doesn't
 * count.
 */
#include "codex-responses-shim/request/detail/network.hpp"

#include <gtest/gtest.h>

#include "codex-responses-shim/request/tests/json_text.hpp"

namespace zqv::shim {
namespace {

using testing::js;

const std::string enabled(network_enabled_statement);
const std::string note(network_note);

TEST(NetworkNote, FollowsEveryEnabledStatementOnce) {
  // Pins the length of the note, so an edit to its wording shows up here.
  EXPECT_EQ(network_note.size(), 253u);
  // One statement stands in the middle and one at the very end, so the note has to be inserted as
  // well as appended.
  std::string text = "Sandbox. " + enabled + " More. " + enabled;
  EXPECT_TRUE(network_access_note(text));
  EXPECT_EQ(text, "Sandbox. " + enabled + note + " More. " + enabled + note);
  EXPECT_FALSE(network_access_note(text));  // a second pass adds nothing

  std::string restricted = "Network access is restricted.";
  EXPECT_FALSE(network_access_note(restricted));
}

TEST(NetworkNote, ReachesOnlyInstructionTexts) {
  json::Value request = js(R"({"instructions": 7, "input": [
    {"role": "developer", "content": [{"type": "input_text", "text": "Intro."},
                                      {"type": "input_text", "text": "Network access is enabled."}]},
    {"role": "user", "content": "Network access is enabled."},
    {"role": "user", "content": "<developer_note>\nNetwork access is enabled.\n</developer_note>"}]})");
  // A user message is left alone unless its text is wrapped in developer_note tags, and there the
  // note goes inside the tags. Instructions that aren't text are passed over without an error.
  EXPECT_TRUE(add_network_note(request));
  EXPECT_EQ(request["input"][0]["content"][0]["text"], "Intro.");
  EXPECT_EQ(request["input"][0]["content"][1]["text"], enabled + note);
  EXPECT_EQ(request["input"][1]["content"], enabled);
  EXPECT_EQ(request["input"][2]["content"], "<developer_note>\n" + enabled + note + "\n</developer_note>");
  EXPECT_EQ(request["instructions"], 7);
}

TEST(NetworkHints, TheStatementThatStandsLastDecides) {
  struct Case {
    const char* request;
    bool enabled;
  };
  // The input counts as standing after the instructions, so a developer message overrides them.
  // Without a statement the network counts as not enabled.
  const Case cases[] = {
      {R"({"instructions": "Network access is enabled. Network access is restricted."})", false},
      {R"({"instructions": "Network access is restricted. Network access is enabled."})", true},
      {R"({"instructions": "Network access is enabled.",
           "input": [{"role": "developer", "content": "Network access is restricted."}]})",
       false},
      {R"({"instructions": "Network access is enabled.",
           "input": [{"role": "user", "content": "Network access is restricted."}]})",
       true},
      {R"({"input": []})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gather_network_hints(js(c.request), "exec_command").network_enabled, c.enabled) << c.request;
}

TEST(NetworkHints, EarlierCommandsAreGatheredOnlyWithTheNetworkEnabled) {
  const char* input = R"([
    {"type": "function_call", "name": "exec_command", "arguments": "{\"cmd\": \"curl  -s   x\"}"},
    {"type": "function_call", "name": "other", "arguments": "{\"cmd\": \"ls\"}"},
    {"type": "function_call", "name": "exec_command", "arguments": "not json"}])";
  json::Value open = js(std::string(R"({"instructions": "Network access is enabled.", "input": )") + input + "}");
  // Runs of spaces shrink to one, so "curl  -s   x" is stored as "curl -s x". Calls of other tools
  // and arguments that don't parse add nothing.
  EXPECT_EQ(gather_network_hints(open, "exec_command").commands, (std::set<std::string, std::less<>>{"curl -s x"}));
  json::Value closed = js(std::string(R"({"input": )") + input + "}");
  EXPECT_TRUE(gather_network_hints(closed, "exec_command").commands.empty());
}

}  // namespace
}  // namespace zqv::shim
