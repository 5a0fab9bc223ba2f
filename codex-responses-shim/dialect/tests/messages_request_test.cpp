/*
 * Checks how a Responses-style request is turned into the body of a Messages request. Most tests
 * go through two wrappers that build the body and parse it again, so they compare structure; the
 * tests about exact bytes read the body text itself. Between them they cover defaults, tools, the
 * grouping of items into alternating turns, the pairing of tool calls with results, and the
 * conversion of content parts. The last tests cover removing thinking blocks from a finished body
 * and two small helpers.
 */
#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/messages.hpp"
#include "codex-responses-shim/dialect/tests/stream_util.hpp"

namespace zqv::shim {
namespace messages_request_test {

using testing::parse_json;

// Parsing the body again makes comparisons independent of spacing and also fails a test whose body
// isn't valid JSON.
json::Value body_of(std::string_view request) { return parse_json(build_messages_request(parse_json(request)).body); }

// The input is pasted into the request as JSON text, so callers pass a whole array, brackets
// included.
json::Value messages_of(std::string_view input) {
  return body_of(R"({"model":"claude","input":)" + std::string(input) + "}")["messages"];
}

TEST(MessagesRequest, MinimalBody) {
  // Compared as text, which fixes the sorted key order as well as the defaults: 64000 tokens,
  // streaming, adaptive thinking and an empty model name when none is given. "store" and
  // "temperature" are not carried over.
  EXPECT_EQ(
      build_messages_request(parse_json(R"({"input":[{"role":"user","content":"hi"}],"store":false,"temperature":1})"))
          .body,
      R"({"cache_control":{"type":"ephemeral"},"max_tokens":64000,)"
      R"("messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],)"
      R"("model":"","stream":true,"thinking":{"display":"summarized","type":"adaptive"}})");
  EXPECT_EQ(body_of(R"({"instructions":"sys","input":[]})")["system"], "sys");
  // An input that isn't an array gives an empty message list, not an error.
  EXPECT_EQ(body_of(R"({"input":7})")["messages"], json::Value::array());
}

TEST(MessagesRequest, MaxTokensAndEffort) {
  // A fraction, a negative number and a number in quotes all fall back to the default. A valid
  // value is passed on as it is, even above 64000.
  for (std::string_view bad : {"2.5", "-1", "\"100\""}) {
    EXPECT_EQ(body_of(R"({"max_output_tokens":)" + std::string(bad) + "}")["max_tokens"], 64000) << bad;
  }
  EXPECT_EQ(body_of(R"({"max_output_tokens":1000000})")["max_tokens"], 1000000);
  // Five effort names fold into three: "xhigh" is sent as "high" and "minimal" as "low". "none"
  // leaves output_config out altogether.
  const std::vector<std::pair<std::string, std::string>> efforts = {
      {"xhigh", "high"}, {"high", "high"}, {"medium", "medium"}, {"low", "low"}, {"minimal", "low"}};
  for (const auto& [asked, sent] : efforts) {
    EXPECT_EQ(body_of(R"({"reasoning":{"effort":")" + asked + R"("}})")["output_config"]["effort"], sent);
  }
  EXPECT_FALSE(body_of(R"({"reasoning":{"effort":"none"}})").contains("output_config"));
}

TEST(MessagesRequest, ToolsAndToolChoice) {
  const std::string tools = R"("tools":[{"type":"function","name":"f","description":"d","parameters":{"properties":{}}},
                                        {"type":"function","name":"g","parameters":"bad"},{"type":"web_search"}])";
  const json::Value body = body_of("{" + tools + R"(,"tool_choice":"required","parallel_tool_calls":false})");
  // Each schema must end up as an object with a type: f's gains "type", and g's unusable "bad" is
  // replaced by an empty object schema. The web_search entry is dropped, as it is no function.
  EXPECT_EQ(body["tools"],
            parse_json(R"([{"description":"d","input_schema":{"properties":{},"type":"object"},"name":"f"},
                                          {"input_schema":{"properties":{},"type":"object"},"name":"g"}])"));
  // Both "required" and a named function are sent as "auto", so the model may still answer without
  // a call. Turning off parallel calls adds a flag to "auto" but not to "none".
  EXPECT_EQ(body["tool_choice"], parse_json(R"({"disable_parallel_tool_use":true,"type":"auto"})"));
  EXPECT_EQ(body_of("{" + tools + R"(,"tool_choice":{"type":"function","name":"f"}})")["tool_choice"],
            parse_json(R"({"type":"auto"})"));
  EXPECT_EQ(body_of("{" + tools + R"(,"tool_choice":"none","parallel_tool_calls":false})")["tool_choice"],
            parse_json(R"({"type":"none"})"));
  // When no tool survives the conversion, tool_choice has to go too, even though the request set
  // it.
  const json::Value none = body_of(R"({"tools":[{"type":"web_search"}],"tool_choice":"none"})");
  EXPECT_FALSE(none.contains("tools"));
  EXPECT_FALSE(none.contains("tool_choice"));
}

TEST(MessagesRequest, TurnsMergeAndToolResultsPair) {
  // Neighbouring user and developer messages merge into one user turn. The calls join the
  // assistant's text, with "c 1" and "c.2" cleaned to "c_1" and "c_2" on the call and its result
  // alike, or the two would no longer pair. Results are moved ahead of "also" although they came
  // after it. A call without an output gets an error result, as c.2 and the final c3 show, and the
  // output for "nobody" is dropped. Arguments that aren't an object, "[1]" or "not json", become
  // {}.
  EXPECT_EQ(messages_of(R"([
      {"role":"user","content":"a"},{"role":"developer","content":"d"},{"role":"user","content":[{"type":"input_text","text":"b"}]},
      {"role":"assistant","content":"plan"},
      {"type":"function_call","call_id":"c 1","name":"f","arguments":"{\"x\":1}"},
      {"type":"function_call","call_id":"c.2","name":"g","arguments":"[1]"},
      {"role":"user","content":"also"},
      {"type":"function_call_output","call_id":"c 1","output":"r1"},
      {"type":"function_call_output","call_id":"nobody","output":"orphan"},
      {"type":"function_call","call_id":"c3","name":"f","arguments":"not json"}])"),
            parse_json(R"([
      {"content":[{"text":"a","type":"text"},{"text":"d","type":"text"},{"text":"b","type":"text"}],"role":"user"},
      {"content":[{"text":"plan","type":"text"},
                  {"id":"c_1","input":{"x":1},"name":"f","type":"tool_use"},
                  {"id":"c_2","input":{},"name":"g","type":"tool_use"}],"role":"assistant"},
      {"content":[{"content":"r1","tool_use_id":"c_1","type":"tool_result"},
                  {"content":"No result was recorded for this call.","is_error":true,"tool_use_id":"c_2","type":"tool_result"},
                  {"text":"also","type":"text"}],"role":"user"},
      {"content":[{"id":"c3","input":{},"name":"f","type":"tool_use"}],"role":"assistant"},
      {"content":[{"content":"No result was recorded for this call.","is_error":true,"tool_use_id":"c3","type":"tool_result"}],"role":"user"}])"));
}

TEST(MessagesRequest, EmptyTurnsAndLeadingAssistant) {
  // Both outputs belong to no call and vanish, leaving no empty turn behind. The list would then
  // start with the assistant, so a user turn saying "Continue." is put first.
  EXPECT_EQ(messages_of(R"([{"type":"function_call_output","call_id":"x","output":"orphan"},
                            {"role":"assistant","content":"hello"},
                            {"type":"function_call_output","call_id":"y","output":[{"type":"input_text","text":"t"}]},
                            {"role":"user","content":"q"}])"),
            parse_json(R"([{"content":[{"text":"Continue.","type":"text"}],"role":"user"},
                           {"content":[{"text":"hello","type":"text"}],"role":"assistant"},
                           {"content":[{"text":"q","type":"text"}],"role":"user"}])"));
}

TEST(MessagesRequest, ToolOutputContent) {
  const json::Value turns = messages_of(R"([
      {"type":"function_call","call_id":"a","name":"f"},{"type":"function_call","call_id":"b","name":"f"},
      {"type":"function_call","call_id":"c","name":"f"},
      {"type":"function_call_output","call_id":"a","output":[{"type":"input_text","text":"t"},
          {"type":"input_image","image_url":"data:image/png;base64,AAA"},{"type":"input_file","file_data":"x"}]},
      {"type":"function_call_output","call_id":"b","output":{"k":1}},
      {"type":"function_call_output","call_id":"c","output":""}])");
  // Calls open this conversation, so turn 0 is the inserted "Continue.", turn 1 holds the three
  // calls and turn 2 their results.
  EXPECT_EQ(turns[0]["content"][0]["text"], "Continue.");
  // A list output becomes blocks, with the file part left out; an object is sent as its JSON text;
  // an empty string leaves the result without a "content" key.
  EXPECT_EQ(turns[2]["content"], parse_json(R"([
      {"content":[{"text":"t","type":"text"},{"source":{"data":"AAA","media_type":"image/png","type":"base64"},"type":"image"}],
       "tool_use_id":"a","type":"tool_result"},
      {"content":"{\"k\":1}","tool_use_id":"b","type":"tool_result"},
      {"tool_use_id":"c","type":"tool_result"}])"));
}

TEST(MessagesRequest, ContentBlocks) {
  // Eight user parts give four blocks. The SVG isn't base64, the ftp address isn't a web address,
  // the text file isn't a PDF and the audio has no counterpart, so these are left out. An empty
  // media type is kept as it is, and a URL may come bare or inside an object. The assistant turn
  // keeps its text but not its image.
  EXPECT_EQ(messages_of(R"([
      {"role":"user","content":[
        {"type":"input_image","image_url":"data:image/svg+xml,<svg/>"},
        {"type":"input_image","image_url":"data:;base64,QQ"},
        {"type":"input_image","image_url":{"url":"https://x/y.png"}},
        {"type":"input_image","image_url":"ftp://x"},
        {"type":"input_file","file_data":"data:application/pdf;base64,JVBE"},
        {"type":"input_file","file_data":"data:text/plain;base64,QQ"},
        {"type":"refusal","refusal":"no"},{"type":"input_audio"}]},
      {"role":"assistant","content":[{"type":"output_text","text":"a"},{"type":"input_image","image_url":"https://x"}]}])"),
            parse_json(R"([
      {"content":[{"source":{"data":"QQ","media_type":"","type":"base64"},"type":"image"},
                  {"source":{"type":"url","url":"https://x/y.png"},"type":"image"},
                  {"source":{"data":"JVBE","media_type":"application/pdf","type":"base64"},"type":"document"},
                  {"text":"no","type":"text"}],"role":"user"},
      {"content":[{"text":"a","type":"text"}],"role":"assistant"}])"));
}

TEST(MessagesRequest, RawArgumentsAreSentByteForByte) {
  const std::string body = build_messages_request(parse_json(R"({"input":[
      {"type":"function_call","call_id":"a","name":"f","arguments":"{ \"x\" : [1, 2],\n \"y\":\"\\u00e9\" }"},
      {"type":"function_call","call_id":"b","name":"g","arguments":"{\"z\":0}"}]})"))
                               .body;
  EXPECT_NE(body.find(R"("input":{ "x" : [1, 2],)"
                      "\n"
                      R"( "y":"\u00e9" },"name":"f")"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("input":{"z":0})"), std::string::npos);
  EXPECT_TRUE(json::parse(body).ok());
}

TEST(MessagesRequest, TextLookingLikeAPlaceholderCannotTakeToolArguments) {
  json::Value request =
      parse_json(R"({"input":[{"type":"function_call","call_id":"a","name":"f","arguments":"{ \"x\":1 }"}]})");
  // The length 9 is needed because the text begins and ends with a NUL byte, and a plain literal
  // would stop at the first. The message goes in front of the call, so a search for the first
  // match would hit the user's text and put the arguments there.
  request["input"].insert(request["input"].begin(),
                          json::Value{{"role", "user"}, {"content", std::string("\0zqvraw0\0", 9)}});
  const json::Value body = parse_json(build_messages_request(request).body);
  EXPECT_EQ(body["messages"][0]["content"][0]["text"], std::string("\0zqvraw0\0", 9));
  EXPECT_EQ(body["messages"][1]["content"][0]["input"], parse_json(R"({"x":1})"));
}

TEST(MessagesRequest, StripThinking) {
  // Plain and redacted thinking blocks are both removed. The first assistant message held nothing
  // else, so the whole message goes; the user's string content is untouched. The body is written
  // anew, with sorted keys.
  EXPECT_EQ(
      strip_thinking_from_messages_body(
          R"({"model":"m","messages":[{"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"}]},)"
          R"({"role":"user","content":"x"},{"role":"assistant","content":[{"type":"redacted_thinking","data":"d"},{"type":"text","text":"a"}]}]})"),
      R"({"messages":[{"content":"x","role":"user"},{"content":[{"text":"a","type":"text"}],"role":"assistant"}],"model":"m"})");
  // Text that doesn't parse and a "messages" that isn't an array give nullopt, which a caller can
  // tell from an unchanged body.
  EXPECT_EQ(strip_thinking_from_messages_body("{"), std::nullopt);
  EXPECT_EQ(strip_thinking_from_messages_body(R"({"messages":{}})"), std::nullopt);
}

TEST(MessagesRequest, SmallHelpers) {
  // Images are taken out and the other parts keep their order, so "b" moves up to index 1.
  auto split =
      split_image_parts({parse_json(R"({"type":"input_text","text":"a"})"), parse_json(R"({"type":"input_image"})"),
                         parse_json(R"({"type":"input_text","text":"b"})")});
  EXPECT_EQ(split.images.size(), 1u);
  ASSERT_EQ(split.others.size(), 2u);
  EXPECT_EQ(split.others[1]["text"], "b");

  // The limit is on the value, not the number of digits: 19 digits made mostly of zeros are read
  // as 1, while a 1 with 16 zeros is 2^64 and doesn't fit. A leading plus is accepted, a minus is
  // not.
  EXPECT_EQ(parse_hex_u64("00ff"), 255u);
  EXPECT_EQ(parse_hex_u64("+FFFFFFFFFFFFFFFF"), UINT64_MAX);
  EXPECT_EQ(parse_hex_u64("0000000000000000001"), 1u);
  for (std::string_view bad : {"", "+", "-", "-1", "1g", "10000000000000000"})
    EXPECT_EQ(parse_hex_u64(bad), std::nullopt) << bad;
}

}  // namespace messages_request_test
}  // namespace zqv::shim
