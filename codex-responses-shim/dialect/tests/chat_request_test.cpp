/*
 * Pins the chat-completions body that build_chat_request makes from an agent's request. Most tests
 * go through messages_of or body_of, which build the body and parse it again, so member order and
 * spacing don't matter to them. MinimalBodyShape alone compares the body's raw text. The cases run
 * from plain fields through turn merging and call pairing to tools and replayed signatures, and no
 * state passes from one test to another.
 */
#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/tests/stream_util.hpp"

namespace zqv::shim {
namespace {

using testing::parse_json;

// Besides parsing the body, this checks that the build reports no prompt hash and no replayed
// thinking. The signature test below comes through here too, so replaying thought signatures must
// not set thinking_replayed.
json::Value body_of(std::string_view request) {
  RequestBuild built = build_chat_request(parse_json(request));
  EXPECT_EQ(built.prompt_hash, 0u);
  EXPECT_FALSE(built.thinking_replayed);
  return parse_json(built.body);
}

// The input is spliced in as raw JSON, so it must be one complete value. The model is "m", which
// matters where reasoning items are tied to a model.
json::Value messages_of(std::string_view input) {
  return body_of(R"({"model":"m","input":)" + std::string(input) + "}")["messages"];
}

TEST(ChatRequest, MinimalBodyShape) {
  // The input holds members with no place in the expected body (temperature, parallel_tool_calls,
  // store), so a member that starts to leak through breaks the text comparison below.
  RequestBuild built = build_chat_request(parse_json(
      R"({"model":"qwen","instructions":"Be brief.","input":[{"role":"user","content":"hi"}],
          "temperature":0.3,"max_output_tokens":10,"parallel_tool_calls":true,"store":false})"));
  EXPECT_EQ(built.model, "qwen");
  // The text is compact with its keys in sorted order. Streaming and the usage report are switched
  // on though the request asked for neither.
  EXPECT_EQ(
      built.body,
      R"({"max_tokens":10,"messages":[{"content":"Be brief.","role":"system"},{"content":[{"text":"hi","type":"text"}],"role":"user"}],)"
      R"("model":"qwen","stream":true,"stream_options":{"include_usage":true}})");
  // Empty instructions make no system message, and an input that is a string instead of a list
  // makes no messages. The member is still there, as an empty array.
  EXPECT_EQ(body_of(R"({"instructions":"","input":"x"})")["messages"], json::Value::array());
  EXPECT_EQ(body_of("{}")["model"], "");
}

TEST(ChatRequest, OutputCapBecomesMaxTokens) {
  // The cap goes through unchanged at both ends: 1 is kept, and 128000 is not clamped.
  EXPECT_EQ(body_of(R"({"max_output_tokens":1})")["max_tokens"], 1);
  EXPECT_EQ(body_of(R"({"max_output_tokens":128000})")["max_tokens"], 128000);
  // Not a count: no cap is sent rather than a made-up one.
  for (const char* bad : {"-1", "2.5", "\"100\"", "null"}) {
    // The values are spliced in as JSON, so "\"100\"" arrives as a text, not a number. The check
    // is for the member's absence; a null "max_tokens" would fail it.
    EXPECT_FALSE(body_of(R"({"max_output_tokens":)" + std::string(bad) + "}").contains("max_tokens")) << bad;
  }
  EXPECT_FALSE(body_of("{}").contains("max_tokens"));
}

TEST(ChatRequest, AssistantTurnsAndPairing) {
  // Text and calls merge into one assistant turn; every call gets one answer.
  EXPECT_EQ(messages_of(R"([
      {"role":"assistant","content":[{"type":"output_text","text":"A"}]},
      {"type":"function_call","call_id":"c1","name":"f","arguments":"{\"x\":1}"},
      {"type":"function_call","call_id":"c2","name":"g","arguments":"  "},
      {"type":"function_call_output","call_id":"c1","output":"r1"},
      {"role":"user","content":"B"}])"),
            parse_json(R"([
      {"content":"A","role":"assistant","tool_calls":[
        {"function":{"arguments":"{\"x\":1}","name":"f"},"id":"c1","type":"function"},
        {"function":{"arguments":"{}","name":"g"},"id":"c2","type":"function"}]},
      {"content":"r1","role":"tool","tool_call_id":"c1"},
      {"content":"No result was recorded for this call.","role":"tool","tool_call_id":"c2"},
      {"content":[{"text":"B","type":"text"}],"role":"user"}])"));

  // A reasoning item doesn't split assistant text; a user message does.
  EXPECT_EQ(
      messages_of(R"([{"role":"assistant","content":"A"},{"type":"reasoning","summary":[]},
                            {"role":"assistant","content":"B"},{"role":"user","content":"u"},
                            {"role":"assistant","content":"C"}])"),
      parse_json(R"([{"content":"A\n\nB","role":"assistant"},{"content":[{"text":"u","type":"text"}],"role":"user"},
                           {"content":"C","role":"assistant"}])"));
}

TEST(ChatRequest, OrphanAndLateAnswersAreDropped) {
  EXPECT_EQ(messages_of(R"([
      {"type":"function_call","call_id":"c1","name":"f"},
      {"role":"user","content":"interrupt"},
      {"type":"function_call_output","call_id":"c1","output":"late"},
      {"type":"function_call_output","call_id":"zz","output":"orphan"},
      {"type":"function_call","call_id":"c2","name":"f","arguments":"{}"},
      {"type":"function_call_output","call_id":"c2","output":["a",{"text":"b"},{"type":"input_image"}]},
      {"type":"function_call_output","call_id":"c2","output":"again"},
      {"type":"function_call","call_id":"c3","name":"f"},
      {"type":"function_call","call_id":"c4","name":"f"}])"),
            parse_json(R"([
      {"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"c1","type":"function"}]},
      {"content":"No result was recorded for this call.","role":"tool","tool_call_id":"c1"},
      {"content":[{"text":"interrupt","type":"text"}],"role":"user"},
      {"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"c2","type":"function"}]},
      {"content":"b","role":"tool","tool_call_id":"c2"},
      {"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"c3","type":"function"},
                                        {"function":{"arguments":"{}","name":"f"},"id":"c4","type":"function"}]},
      {"content":"No result was recorded for this call.","role":"tool","tool_call_id":"c3"},
      {"content":"No result was recorded for this call.","role":"tool","tool_call_id":"c4"}])"));
}

TEST(ChatRequest, CallIdsAreSanitizedOnBothSides) {
  // "call.1/x" becomes "call_1_x" in the call and in its answer; changing one side alone would
  // break the pair. A missing id becomes "call" on both sides, so those two still match. A null
  // output counts as an empty answer, not as a missing one.
  EXPECT_EQ(messages_of(R"([{"type":"function_call","call_id":"call.1/x","name":"f","arguments":"{}"},
                            {"type":"function_call_output","call_id":"call.1/x","output":"ok"},
                            {"type":"function_call","name":"f","arguments":"{}"},
                            {"type":"function_call_output","output":null}])"),
            parse_json(R"([
      {"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"call_1_x","type":"function"}]},
      {"content":"ok","role":"tool","tool_call_id":"call_1_x"},
      {"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"call","type":"function"}]},
      {"content":"","role":"tool","tool_call_id":"call"}])"));
}

TEST(ChatRequest, UserContentParts) {
  // A developer message is sent as a user message. The two user messages that yield no usable part
  // disappear instead of going out empty. The last item has neither type nor role and still counts
  // as a user message. Its image URL may be a text or an object with "url"; "detail" and the empty
  // text part are left out.
  EXPECT_EQ(messages_of(R"([
      {"role":"developer","content":"dev"},
      {"role":"user","content":""},
      {"role":"user","content":[{"type":"input_image"},{"type":"input_file","file_data":"x"},{"type":"input_audio"}]},
      {"content":[{"type":"input_text","text":"look"},{"type":"input_image","image_url":"data:image/png;base64,AA","detail":"high"},
                  {"type":"input_image","image_url":{"url":"https://x/y.png"}},{"type":"output_text","text":""}]}])"),
            parse_json(R"([
      {"content":[{"text":"dev","type":"text"}],"role":"user"},
      {"content":[{"text":"look","type":"text"},{"image_url":{"url":"data:image/png;base64,AA"},"type":"image_url"},
                  {"image_url":{"url":"https://x/y.png"},"type":"image_url"}],"role":"user"}])"));
}

TEST(ChatRequest, ToolsChoiceAndEffort) {
  const json::Value body = body_of(R"({"tools":[
      {"type":"function","name":"f","description":"d","parameters":{"type":"object","properties":{"a":{"type":"string"}}}},
      {"type":"function","name":"g","description":""},
      {"type":"web_search"},{"type":"custom","name":"apply_patch"},{"type":"function"}],
      "tool_choice":"required","reasoning":{"effort":"xhigh"}})");
  // Only function tools with a name are kept, two of the five here. An empty description is
  // omitted, while missing parameters become an empty object schema.
  EXPECT_EQ(body["tools"], parse_json(R"([
      {"function":{"description":"d","name":"f","parameters":{"properties":{"a":{"type":"string"}},"type":"object"}},"type":"function"},
      {"function":{"name":"g","parameters":{"properties":{},"type":"object"}},"type":"function"}])"));
  EXPECT_EQ(body["tool_choice"], "required");
  // "xhigh" is lowered to "high", whereas "minimal" further down passes unchanged.
  EXPECT_EQ(body["reasoning_effort"], "high");

  const json::Value no_tools =
      body_of(R"({"tools":[{"type":"web_search"}],"tool_choice":"auto","reasoning":{"effort":"none"}})");
  // With its only tool filtered out, the request loses the tool list and the tool choice together.
  // Effort "none" is expressed by sending no effort at all.
  EXPECT_FALSE(no_tools.contains("tools"));
  EXPECT_FALSE(no_tools.contains("tool_choice"));
  EXPECT_FALSE(no_tools.contains("reasoning_effort"));
  // A choice given as an object is dropped even though the function it names is among the tools.
  EXPECT_FALSE(body_of(R"({"tools":[{"type":"function","name":"f"}],"tool_choice":{"type":"function","name":"f"}})")
                   .contains("tool_choice"));
  EXPECT_EQ(body_of(R"({"reasoning":{"effort":"minimal"}})")["reasoning_effort"], "minimal");
}

TEST(ChatRequest, ReplaysThoughtSignaturesOfTheSameModelOnly) {
  // Three carriers: one from another model whose signature for "c1" must not be used, one from
  // "gem" with a signature that isn't a text, and one that doesn't parse. The bad ones must not
  // spoil the good one.
  const std::string input = R"([
      {"type":"reasoning","encrypted_content":"zqv:chat:{\"m\":\"other\",\"s\":{\"c1\":\"WRONG\"}}"},
      {"type":"reasoning","encrypted_content":"zqv:chat:{\"m\":\"gem\",\"s\":{\"c1\":\"SIG1\",\"c9\":5}}"},
      {"type":"reasoning","encrypted_content":"zqv:chat:not json"},
      {"type":"function_call","call_id":"c1","name":"f","arguments":"{}"},
      {"type":"function_call","call_id":"c2","name":"f","arguments":"{}"}])";
  // Reasoning items make no message of their own, so the assistant turn with both calls is message
  // 0.
  const json::Value calls = body_of(R"({"model":"gem","input":)" + input + "}")["messages"][0]["tool_calls"];
  EXPECT_EQ(calls[0]["extra_content"], parse_json(R"({"google":{"thought_signature":"SIG1"}})"));
  EXPECT_FALSE(calls[1].contains("extra_content"));

  // The same history sent to a third model matches no carrier, so "c1" goes out without a
  // signature.
  const json::Value other = body_of(R"({"model":"else","input":)" + input + "}")["messages"][0]["tool_calls"];
  EXPECT_FALSE(other[0].contains("extra_content"));
}

}  // namespace
}  // namespace zqv::shim
