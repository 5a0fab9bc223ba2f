/*
 * Checks how tool calls in a model's reply are turned back into the form the agent declared, and
 * how token usage is put together from a reply and server timings. The call tests share one name
 * table, which a single pass over the reply reads to restore names, custom tool inputs and
 * argument names while it adds to the counters passed in. The usage test is a table of cases, each
 * pairing a reply with optional timings.
 */
#include "codex-responses-shim/dialect/repair.hpp"

#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/tests/stream_util.hpp"

namespace zqv::shim {
namespace {

using testing::parse_json;

// The namespace is put in front as it stands when it ends in a dot, so "tools." and "patch" give
// tools.patch, while an empty one leaves apply_patch unchanged. The result of flatten is what
// marks a tool as custom, so the flattening has to come first.
ToolNameTable agent_tools() {
  ToolNameTable table;
  table.flatten("mcp__web", "echo");  // mcp__web__echo
  table.add_converted_custom(table.flatten("", "apply_patch"));
  table.add_converted_custom(table.flatten("tools.", "patch"));  // tools.patch, a namespaced freeform tool
  // The rename works from reply to agent: file_path in a read call comes back as path.
  table.add_argument_rename("read", "file_path", "path");
  return table;
}

TEST(CallRepair, GivesCallsBackTheirAgentForm) {
  json::Value reply = parse_json(R"({"output":[
      {"type":"function_call","name":"mcp__web__echo","call_id":"c1","arguments":"{\"text\":\"ping\"}","status":"completed"},
      {"type":"function_call","name":"apply_patch","call_id":"c2","arguments":"{\"input\":\"*** Begin Patch\"}"},
      {"type":"function_call","name":"apply_patch","call_id":"c3","arguments":"not json"},
      {"type":"function_call","name":"tools.patch","call_id":"c4"},
      {"type":"function_call","name":"read","call_id":"c5","arguments":"{\"file_path\":\"a\"}"},
      {"type":"function_call","name":"exec_command","call_id":"c6","arguments":"{}"}]})");
  CallRepairCounts counts;
  function_call_to_custom_call(reply, agent_tools(), RepairSwitches{}, counts);
  EXPECT_EQ(reply["output"], parse_json(R"([
      {"arguments":"{\"text\":\"ping\"}","call_id":"c1","name":"echo","namespace":"mcp__web","status":"completed","type":"function_call"},
      {"call_id":"c2","input":"*** Begin Patch","name":"apply_patch","type":"custom_tool_call"},
      {"call_id":"c3","input":"not json","name":"apply_patch","type":"custom_tool_call"},
      {"call_id":"c4","input":"","name":"patch","namespace":"tools.","type":"custom_tool_call"},
      {"arguments":"{\"path\":\"a\"}","call_id":"c5","name":"read","type":"function_call"},
      {"arguments":"{}","call_id":"c6","name":"exec_command","type":"function_call"}])"));
  // Only c1 and c4 count here, since apply_patch has no namespace to split off. The three
  // conversions are c2, c3 and c4, so c4 raises both counters.
  EXPECT_EQ(counts.calls_unflattened, 2u);
  EXPECT_EQ(counts.custom_calls_converted, 3u);
  EXPECT_EQ(counts.params_restored, 1u);
}

TEST(CallRepair, SwitchesOff) {
  RepairSwitches switches;
  switches.convert_custom_calls = false;
  switches.restore_params = false;
  // The calls sit under "item" instead of "output" here, and the repair must find them there too.
  json::Value item =
      parse_json(R"({"item":[{"type":"function_call","name":"tools.patch","arguments":"{\"input\":\"x\"}"},
                                           {"type":"function_call","name":"read","arguments":"{\"file_path\":\"a\"}"}]})");
  CallRepairCounts counts;
  function_call_to_custom_call(item, agent_tools(), switches, counts);
  // The namespace is split off even with both switches off; only the type and the arguments stay
  // as they came.
  EXPECT_EQ(
      item["item"][0],
      parse_json(R"({"arguments":"{\"input\":\"x\"}","name":"patch","namespace":"tools.","type":"function_call"})"));
  EXPECT_EQ(item["item"][1]["arguments"], R"({"file_path":"a"})");
  EXPECT_EQ(counts.calls_unflattened, 1u);
  EXPECT_EQ(counts.custom_calls_converted + counts.params_restored, 0u);
}

// The text is unwrapped only when "input" holds a string. Anything else, such as the number 5 or
// text that isn't JSON, is passed on whole, so no tool input gets lost.
TEST(CallRepair, CustomInputFromArguments) {
  EXPECT_EQ(custom_input_from_arguments(R"({"input":"patch text"})"), "patch text");
  EXPECT_EQ(custom_input_from_arguments(R"({"input":5})"), R"({"input":5})");
  EXPECT_EQ(custom_input_from_arguments("raw"), "raw");
  EXPECT_EQ(custom_input_from_arguments(""), "");
}

TEST(UsageFromTimings, RealUsageWinsMemberByMember) {
  struct Case {
    std::string reply;
    std::optional<std::string> timings;
    std::optional<TokenCounts> expected;
  };
  // TokenCounts lists input, cached, output and reasoning tokens. Timings fill only what usage
  // lacks: the first case keeps output 5 over predicted_n 7 but takes cached 8 from cache_n.
  // Without usage, input is cache_n plus prompt_n, 30 + 12 = 42. Negative or fractional numbers
  // are ignored, and with nothing usable left there is no result. In the last case cached 9 is cut
  // to input 4 and reasoning 8 to output 3.
  const std::vector<Case> cases = {
      {R"({"usage":{"input_tokens":10,"output_tokens":5}})", R"({"cache_n":8,"predicted_n":7,"prompt_n":2})",
       TokenCounts{10, 8, 5, 0}},
      {"{}", R"({"cache_n":30,"predicted_n":4,"prompt_n":12})", TokenCounts{42, 30, 4, 0}},
      {"{}", std::nullopt, std::nullopt},
      {"{}", R"({"predicted_n":4})", TokenCounts{0, 0, 4, 0}},
      {"{}", R"({"prompt_n":-3,"predicted_n":1.5})", std::nullopt},
      {R"({"usage":{"input_tokens":4,"output_tokens":3,"input_tokens_details":{"cached_tokens":9},
                   "output_tokens_details":{"reasoning_tokens":8}}})",
       std::nullopt, TokenCounts{4, 4, 3, 3}},
  };
  for (const Case& c : cases) {
    const json::Value timings = c.timings ? parse_json(*c.timings) : json::Value();
    EXPECT_EQ(usage_from_timings(parse_json(c.reply), c.timings ? &timings : nullptr), c.expected)
        << c.reply << " " << c.timings.value_or("-");
  }
}

}  // namespace
}  // namespace zqv::shim
