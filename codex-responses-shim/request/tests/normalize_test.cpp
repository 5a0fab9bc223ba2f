/*
 * Checks normalize_responses_request, which edits a request in place and returns a RequestRewrites
 * with the counts, the dropped tools and the name table. The tool tests cover flattening
 * namespaces and dropping unsupported types; the history tests cover the same changes applied to
 * earlier calls, along with call ids, images, reasoning items and the folding of developer texts.
 * Most tests compare both the edited JSON and the counters, because a counter can cover items that
 * no longer stand in the request. The last two tests call the reasoning filters directly.
 */
#include "codex-responses-shim/request/normalize.hpp"

#include <gtest/gtest.h>

#include "codex-responses-shim/request/tests/json_text.hpp"

namespace zqv::shim {
namespace {

using testing::js;

// Starts from all rules on, so a test names just the rules whose absence it looks at.
Rules all_but(std::initializer_list<Rule> off) {
  Rules rules = Rules::all_on();
  for (Rule rule : off) rules.turn_off(rule);
  return rules;
}

std::vector<std::string> tool_names(const json::Value& request) {
  std::vector<std::string> names;
  for (const json::Value& tool : request["tools"]) names.push_back(tool.value("name", std::string("<none>")));
  return names;
}

TEST(NormalizeTools, NamespacesDissolveAndUnsupportedToolsAreDropped) {
  json::Value request = js(R"({"tools": [
    {"type": "function", "name": "a"},
    {"type": "namespace", "name": "files", "description": "File tools.",
     "tools": [{"type": "function", "name": "read", "description": "Reads."}, {"type": "function", "name": "write"}]},
    {"type": "web_search"}]})");
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());

  // The tools of a namespace take its place in the list, in their own order.
  EXPECT_EQ(tool_names(request), (std::vector<std::string>{"a", "files__read", "files__write"}));
  // A tool with a description gets the namespace's in parentheses after its own; one without takes
  // the namespace's as it is.
  EXPECT_EQ(request["tools"][1]["description"], "Reads.\n\n(File tools.)");
  EXPECT_EQ(request["tools"][2]["description"], "File tools.");
  EXPECT_EQ(r.unsupported_tools, (std::vector<std::string>{"web_search"}));
  EXPECT_EQ(r.namespaces_flattened, 1u);
  EXPECT_EQ(r.tools_flattened, 2u);
  // The table leads from the flat name back to the namespace and name the agent knows.
  EXPECT_EQ(r.tools.agent_name("files__read"), (AgentToolName{"files", "read"}));
}

TEST(NormalizeTools, FlatNamesFollowTheNamespaceEnding) {
  json::Value request = js(R"({"tools": [
    {"type": "namespace", "name": "mcp_", "tools": [{"type": "function", "name": "read"}]},
    {"type": "namespace", "name": "functions", "tools": [{"type": "function", "name": "read"}]},
    {"type": "namespace", "name": "x", "tools": [{"type": "function", "name": "y"}]},
    {"type": "namespace", "name": "x_", "tools": [{"type": "function", "name": "_y"}]},
    {"type": "namespace", "name": "empty", "tools": []}]})");
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  // The joint is "__", but a namespace ending in "_" is joined directly, and "functions" adds no
  // prefix. So "x_" with "_y" gives "x__y", which "x" with "y" has already taken, and the later
  // tool gets the suffix "_2".
  EXPECT_EQ(tool_names(request), (std::vector<std::string>{"mcp_read", "read", "x__y", "x__y_2"}));
  EXPECT_EQ(r.namespaces_flattened, 5u);  // the empty one counts too
}

TEST(NormalizeTools, SwitchedOffRulesKeepOrLabelTools) {
  json::Value request = js(R"({"tools": [
    {"name": "untyped"},
    {"type": "custom", "name": "apply"},
    {"type": "web_search"},
    {"type": "namespace", "name": "ns", "tools": [{"type": "custom", "name": "c"}, {"type": "function", "name": "f"}]}]})");
  RequestRewrites r =
      normalize_responses_request(request, all_but({Rule::freeform_as_function, Rule::drop_unsupported_tools}));
  // rule3 off: unsupported top-level tools stay; inside a namespace they go.
  EXPECT_EQ(tool_names(request), (std::vector<std::string>{"untyped", "apply", "<none>", "ns__f"}));
  // The label is the type, with the name after a colon when there is one. A tool from a namespace
  // is labelled with its path and a remark. A tool without a type isn't reported.
  EXPECT_EQ(r.unsupported_tools,
            (std::vector<std::string>{"custom:apply", "web_search", "custom:ns/c (inside namespace)"}));

  // With the conversion off but dropping on, a custom tool counts as unsupported and goes.
  json::Value dropped = js(R"({"tools": [{"type": "custom", "name": "apply"}]})");
  normalize_responses_request(dropped, all_but({Rule::freeform_as_function}));
  EXPECT_TRUE(dropped["tools"].empty());
}

TEST(NormalizeHistory, TextInputIsLeftAlone) {
  // Input may be a bare string instead of a list of items; the history steps must not try to walk
  // it.
  json::Value request = js(R"({"input": "plain text", "instructions": "Be brief."})");
  const json::Value before = request;
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  EXPECT_EQ(request, before);
  EXPECT_EQ(r.developer_messages_folded, 0u);
}

TEST(NormalizeHistory, ToolImagesMoveIntoAFollowingUserMessage) {
  json::Value request = js(R"({"input": [
    {"type": "function_call", "call_id": "c1", "name": "shot", "arguments": "{}"},
    {"type": "function_call_output", "call_id": "c1",
     "output": [{"type": "input_text", "text": "done"}, {"type": "input_image", "image_url": "data:image/png;base64,AA"}]}]})");
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  // The later checks index into the list, so a wrong size has to end the test here.
  ASSERT_EQ(request["input"].size(), 3u);
  // The output list becomes one string: its texts, then a line with the number of images, which
  // tells the model where to look for them.
  EXPECT_EQ(request["input"][1]["output"], "done\n[1 image(s) returned; they follow in the next message]");
  EXPECT_EQ(request["input"][2], js(R"({"type": "message", "role": "user", "content": [
    {"type": "input_text", "text": "Image(s) returned by the tool call above:"},
    {"type": "input_image", "image_url": "data:image/png;base64,AA"}]})"));
  EXPECT_EQ(r.output_images_moved, 1u);
}

TEST(NormalizeHistory, MissingCallIdsArePairedInOrder) {
  json::Value request = js(R"({"input": [
    {"type": "function_call", "name": "a"}, {"type": "function_call", "name": "b", "call_id": ""},
    {"type": "function_call_output", "output": "1"}, {"type": "function_call_output", "output": "2"},
    {"type": "function_call_output", "output": "3"}]})");
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  std::vector<std::string> ids;
  for (const json::Value& item : request["input"]) ids.push_back(item["call_id"]);
  // An empty id counts as missing. Outputs take the ids of the waiting calls, oldest first, so the
  // first output pairs with the call of "a" and the second with that of "b". The third finds no
  // call left and gets an id of its own.
  EXPECT_EQ(ids, (std::vector<std::string>{"call_zqv_1", "call_zqv_2", "call_zqv_1", "call_zqv_2", "call_zqv_3"}));
  // Counts the items that were filled in, not the distinct ids: five items share three ids.
  EXPECT_EQ(r.call_ids_synthesized, 5u);
}

TEST(NormalizeHistory, HostedItemsGoAndFreeformAndNamespacedCallsBecomeFunctionCalls) {
  json::Value request = js(R"({"input": [
    {"type": "web_search_call", "id": "ws1"},
    {"type": "custom_tool_call", "call_id": "c1", "name": "apply_patch", "input": "*** Begin Patch"},
    {"type": "custom_tool_call_output", "call_id": "c1", "name": "apply_patch", "output": "ok"},
    {"type": "function_call", "call_id": "c2", "namespace": "mcp__web", "name": "fetch", "arguments": "{}"},
    {"type": "function_call", "call_id": "c3", "namespace": "functions", "name": "exec", "arguments": "{}"}]})");
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  const json::Value& input = request["input"];
  ASSERT_EQ(input.size(), 4u);
  // The freeform text becomes the "input" member of a JSON object, the same parameter the
  // converted tool declares, so history and tool schema agree.
  EXPECT_EQ(input[0], js(R"({"type": "function_call", "call_id": "c1", "name": "apply_patch",
                             "arguments": "{\"input\":\"*** Begin Patch\"}"})"));
  EXPECT_EQ(input[1], js(R"({"type": "function_call_output", "call_id": "c1", "output": "ok"})"));
  EXPECT_EQ(input[2]["name"], "mcp__web__fetch");
  EXPECT_FALSE(input[2].contains("namespace"));
  EXPECT_EQ(input[3]["name"], "exec");
  EXPECT_FALSE(input[3].contains("namespace"));
  // The request lists no tools, so this entry comes from the history alone.
  EXPECT_TRUE(r.tools.is_converted_custom("apply_patch"));
  EXPECT_EQ(r.history_items_dropped, 1u);
  EXPECT_EQ(r.history_custom_converted, 2u);
  // Removing the "functions" namespace leaves the name "exec" as it was, so it isn't counted as a
  // rename; just fetch is.
  EXPECT_EQ(r.history_calls_renamed, 1u);
}

TEST(NormalizeHistory, ReasoningWithoutContentIsRepairedFromItsSummaryOrDropped) {
  json::Value request = js(R"({"input": [
    {"type": "reasoning", "summary": []},
    {"type": "reasoning", "summary": [{"type": "summary_text", "text": "a"}, {"type": "summary_text", "text": "b"}]},
    {"type": "reasoning", "content": [{"type": "reasoning_text", "text": "kept"}]}]})");
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  ASSERT_EQ(request["input"].size(), 2u);
  // The summary parts are joined with a blank line into one reasoning_text. The first item has
  // nothing to repair from and is dropped; the third already has content and counts as neither.
  EXPECT_EQ(request["input"][0]["content"], js(R"([{"type": "reasoning_text", "text": "a\n\nb"}])"));
  EXPECT_EQ(r.reasoning_items_dropped, 1u);
  EXPECT_EQ(r.reasoning_items_repaired, 1u);
}

TEST(NormalizeHistory, DeveloperTextFoldsIntoTheInstructionsAndTheAgentsContextLeadsWhereverTheyStand) {
  // As the agent rebuilds a conversation after a compaction: its context
  // just before the latest user message.
  json::Value request = js(R"({"instructions": "Base.", "input": [
    {"type": "message", "role": "system", "content": "Sys."},
    {"type": "message", "role": "user", "content": "Hi"},
    {"role": "developer", "content": [{"type": "input_text", "text": "Dev."}]},
    {"type": "message", "role": "user", "content": "<environment_context>\n  <cwd>/w</cwd>\n</environment_context>"},
    {"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": "Hello."}]},
    {"type": "message", "role": "user", "content": "# AGENTS.md instructions for /w"},
    {"type": "message", "role": "developer", "content": "Later."},
    {"type": "message", "role": "user", "content": "Go on."}]})");
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  // System and developer texts are appended in the order they stand, each after a blank line, and
  // their messages leave the input.
  EXPECT_EQ(request["instructions"], "Base.\n\nSys.\n\nDev.\n\nLater.");
  // The two context messages have the same role as "Hi" and "Go on.", so it is their text that
  // sets them apart. They move to the front and keep their order among themselves, as do the
  // messages left behind.
  EXPECT_EQ(request["input"], js(R"([
    {"type": "message", "role": "user", "content": "<environment_context>\n  <cwd>/w</cwd>\n</environment_context>"},
    {"type": "message", "role": "user", "content": "# AGENTS.md instructions for /w"},
    {"type": "message", "role": "user", "content": "Hi"},
    {"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": "Hello."}]},
    {"type": "message", "role": "user", "content": "Go on."}])"));
  EXPECT_EQ(r.developer_messages_folded, 3u);
  EXPECT_EQ(r.context_messages_moved, 2u);
}

TEST(NormalizeHistory, AConversationThatStartsWithItsContextStaysInItsOrder) {
  json::Value request = js(R"({"input": [
    {"role": "developer", "content": ""},
    {"role": "user", "content": "<environment_context></environment_context>"},
    {"role": "user", "content": "Hi"}]})");
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  EXPECT_FALSE(request.contains("instructions"));  // an empty text adds nothing
  EXPECT_EQ(request["input"], js(R"([{"role": "user", "content": "<environment_context></environment_context>"},
                                     {"role": "user", "content": "Hi"}])"));
  // The empty message is still removed and counted. Once it is gone the context already leads, so
  // nothing needs to move.
  EXPECT_EQ(r.developer_messages_folded, 1u);
  EXPECT_EQ(r.context_messages_moved, 0u);
}

TEST(NormalizeHistory, ARequestWithoutToolsOrInputComesBackUnchanged) {
  json::Value request = js(R"({"model": "m", "stream": true})");
  const json::Value before = request;
  RequestRewrites r = normalize_responses_request(request, Rules::all_on());
  EXPECT_EQ(request, before);
  EXPECT_EQ(r.namespaces_flattened + r.call_ids_synthesized + r.developer_messages_folded, 0u);
  EXPECT_FALSE(r.network_hint);
}

TEST(ReasoningFilters, OwnItemsLoseTheirPrefixOthersGo) {
  json::Value input = js(R"([
    {"type": "reasoning", "encrypted_content": "zqv:resp:gpt:BLOB", "content": null},
    {"type": "reasoning", "encrypted_content": "zqv:resp:other:BLOB"},
    {"type": "reasoning"},
    {"type": "message", "role": "user", "content": "hi"}])");
  // The result is the number of items removed: one with another prefix and one with no encrypted
  // content at all. The item that stays also loses its null content.
  EXPECT_EQ(keep_own_reasoning_items(input, "zqv:resp:gpt:"), 2u);
  EXPECT_EQ(input, js(R"([{"type": "reasoning", "encrypted_content": "BLOB"},
                           {"type": "message", "role": "user", "content": "hi"}])"));
}

TEST(ReasoningFilters, ForeignBlobsGoOnlyWithTheExactPrefix) {
  json::Value input = js(R"([
    {"type": "reasoning", "encrypted_content": "zqv:chat:{}"},
    {"type": "reasoning", "encrypted_content": "zqv"},
    {"type": "reasoning", "encrypted_content": "ZQV:x"},
    {"type": "reasoning"}])");
  // A blob without the colon, one in capitals and an item with no blob all stay; the match is on
  // the exact start of the text.
  EXPECT_EQ(drop_foreign_reasoning_items(input), 1u);
  EXPECT_EQ(input.size(), 3u);
}

}  // namespace
}  // namespace zqv::shim
