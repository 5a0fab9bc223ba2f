/*
 * Checks how a request's JSON is read to decide which notes the model should get, and how a note
 * is then put into that request. Small builders splice JSON text into requests that hold tool
 * calls and their outputs, and the tests parse these and compare results. The first groups cover
 * finding the current turn's items, choosing a wrap-up state from token counts and estimating
 * tokens from measured ratios. Later ones pair calls with outputs to count repeated runs, then
 * check the exact note wording and where the text lands.
 */
#include "codex-responses-shim/dialect/context.hpp"

#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/tests/stream_util.hpp"

namespace zqv::shim {
namespace {

using testing::parse_json;

// An object member without braces, so that request_with can splice it in ahead of "input". An
// empty `extra` would leave a leading comma and invalid JSON, which is why the case without tools
// writes out its own request.
constexpr std::string_view tools = R"("tools":[{"type":"function","name":"exec_command"}])";

json::Value request_with(std::string_view input, std::string_view extra = tools) {
  return parse_json("{" + std::string(extra) + R"(,"input":)" + std::string(input) + "}");
}

// `arguments` is a JSON string that itself holds JSON, so its inner quotes carry a backslash.
// `cmd` and `extra` are pasted in unescaped: `extra` must begin with a comma and escape its own
// quotes, as in `,\"yield_time_ms\":5`.
std::string exec_call(std::string_view id, std::string_view cmd, std::string_view extra = "") {
  return R"({"type":"function_call","name":"exec_command","call_id":")" + std::string(id) +
         R"(","arguments":"{\"cmd\":\")" + std::string(cmd) + "\\\"" + std::string(extra) + R"(}"})";
}
// `output` goes in as raw JSON string content, so a caller writes a newline as a backslash and an
// n, not as a real line break.
std::string exec_output(std::string_view id, std::string_view output) {
  return R"({"type":"function_call_output","call_id":")" + std::string(id) + R"(","output":")" + std::string(output) +
         R"("})";
}

TEST(ContextItems, OnlyMidTaskWithTools) {
  EXPECT_FALSE(count_context_items(request_with(R"([{"role":"user","content":"hi"}])")));
  // A tool output comes last here, as in the middle of a task, but with no tools in the request
  // there is still no result.
  EXPECT_FALSE(count_context_items(parse_json(R"({"input":[)" + exec_output("c", "x") + "]}")));
  EXPECT_FALSE(count_context_items(request_with("[]")));

  // Injected user messages don't end the turn; the genuine one before them does.
  auto turn = count_context_items(
      request_with("[" + std::string(R"({"role":"user","content":"old"},)") + exec_call("c0", "ls") + "," +
                   R"({"role":"user","content":"task"},{"role":"user","content":"<environment_context>cwd"},)" +
                   exec_call("c1", "ls") + "," + exec_output("c1", "a") + "]"));
  ASSERT_TRUE(turn);
  // The three are the environment message, the call c1 and its output. "task" starts the turn and
  // isn't counted, nor is anything before it.
  EXPECT_EQ(turn->items.size(), 3u);
  EXPECT_FALSE(turn->compacted);

  // With no user message at all, the whole input counts as the current turn.
  auto whole = count_context_items(request_with("[" + exec_call("c1", "ls") + "," + exec_output("c1", "a") + "]"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->items.size(), 2u);
}

TEST(ContextItems, WrapUpStates) {
  const std::string summary =
      R"({"role":"user","content":"Another language model started to solve this problem and wrote: ..."})";
  const json::Value after_summary =
      request_with("[" + summary + "," + exec_call("c1", "ls") + "," + exec_output("c1", "a") + "]");
  // A summary in the turn decides the state by itself: 1 token of 100000 is nowhere near full, and
  // the next check has the flag off and a limit of 0.
  EXPECT_EQ(wrap_up_state(after_summary, 1, true, 100000), WrapUp::compacted());
  EXPECT_EQ(wrap_up_state(request_with("[" + summary + "]"), 1, false, 0), WrapUp::compacted());
  // A genuine user message after the summary starts a new turn, so the earlier compaction no
  // longer matters.
  const json::Value new_turn = request_with("[" + summary + R"(,{"role":"user","content":"next"}])");
  EXPECT_EQ(wrap_up_state(new_turn, 1, true, 10), WrapUp::none());

  const json::Value mid = request_with("[" + exec_call("c1", "ls") + "," + exec_output("c1", "a") + "]");
  // The threshold is 55% of the limit and inclusive: 5499 of 10000 is below it, 5500 reaches it. A
  // false flag or a limit of 0 turns the check off, however high the count.
  EXPECT_EQ(wrap_up_state(mid, 5499, true, 10000), WrapUp::none());
  EXPECT_EQ(wrap_up_state(mid, 5500, true, 10000), WrapUp::near_full(10000, 5500));
  EXPECT_EQ(wrap_up_state(mid, 9999, false, 10000), WrapUp::none());
  EXPECT_EQ(wrap_up_state(mid, 9999, true, 0), WrapUp::none());
}

TEST(TokenRatios, EstimatesFromMeasurements) {
  TokenRatios ratios;
  // Before anything is recorded, three bytes count as one token: 3000 / 3 = 1000.
  EXPECT_EQ(ratios.estimate("A", 3000), 1000u);
  ratios.record("A", 2000, 1000);
  EXPECT_EQ(ratios.estimate("A", 4000), 2000u);
  EXPECT_EQ(ratios.estimate("never", 4000), 2000u);  // the last ratio of any conversation
  // A keeps its own ratio of 0.5, while an unknown key now follows B's 1.0.
  ratios.record("B", 1000, 1000);
  EXPECT_EQ(ratios.estimate("A", 4000), 2000u);
  EXPECT_EQ(ratios.estimate("never", 4000), 4000u);
  // A record of zero bytes gives no ratio, so B stays at 1.0.
  ratios.record("B", 0, 5);  // nothing measured
  EXPECT_EQ(ratios.estimate("B", 10), 10u);
  EXPECT_EQ(ratios.estimate("A", UINT64_MAX), UINT64_MAX / 2 + 1);  // 2^63 after rounding to a double

  TokenRatios many;
  many.record("first", 100, 100);
  // These 64 newer keys push "first" out. Its own ratio would have given 100; the last recorded
  // one, 50 / 100, gives 50.
  for (int i = 0; i < 64; ++i) many.record("k" + std::to_string(i), 100, 50);
  EXPECT_EQ(many.estimate("first", 100), 50u);  // fell out; the last ratio stands in
  EXPECT_EQ(many.estimate("k0", 100), 50u);
}

TEST(ContextItems, DataUrlBytes) {
  const json::Value value = parse_json(
      R"({"input":[{"content":[{"image_url":"data:image/png;base64,AAAA"},{"text":"data:"},{"text":"data"}]}],"data:x":1})");
  // 26 is the full length of the image URL, prefix included, and 5 is the bare "data:". The text
  // "data" lacks the colon and adds nothing.
  EXPECT_EQ(data_url_bytes(value), 26u + 5u);  // object keys never count
}

TEST(Repetition, SignaturesIgnoreAccompanyingArguments) {
  // The two calls differ in id, in spacing inside the command and in the extra arguments, and none
  // of these may reach the signature.
  const json::Value a = parse_json(exec_call("1", "ls  -la", R"(,\"justification\":\"j\",\"yield_time_ms\":5)"));
  const json::Value b = parse_json(exec_call("2", "ls -la"));
  EXPECT_EQ(call_signature(a), call_signature(b));
  EXPECT_EQ(call_signature(b), R"(exec_command{"cmd":"ls -la"})");
  // Arguments that don't parse stay in the signature as a JSON string, and missing ones read as
  // null, so neither case fails.
  EXPECT_EQ(call_signature(parse_json(R"({"name":"f","arguments":"not json"})")), R"(f"not json")");
  EXPECT_EQ(call_signature(parse_json(R"({"name":"f"})")), "fnull");

  // The chunk and wall time lines vary between runs, so they are dropped before outputs are
  // compared.
  EXPECT_EQ(call_output_text(parse_json(R"({"output":"Chunk ID: 1\nWall time: 1s\nok\n"})")), "ok");
  EXPECT_EQ(call_output_text(parse_json(R"({"output":[{"text":"a"},{"type":"x"}]})")), "a\n{\"type\":\"x\"}");
  EXPECT_EQ(call_output_text(parse_json(R"({"output":null})")), "null");
}

TEST(Repetition, ThirdIdenticalRunGetsTheNote) {
  // The array stays open so that the loop can keep adding to it; each request closes it with its
  // own "]".
  std::string input = R"([{"role":"user","content":"task"})";
  Repetition last;
  for (int run = 1; run <= 3; ++run) {
    const std::string id = "c" + std::to_string(run);
    // Run 2 has an extra space and every run its own id and wall time, yet all three must count as
    // identical.
    input += "," + exec_call(id, run == 2 ? "curl  x" : "curl x") + "," +
             exec_output(id, "Wall time: " + std::to_string(run) + "s\\nsame");
    last = pair_calls_with_outputs(request_with(input + "]"));
    EXPECT_EQ(last.count, static_cast<std::uint64_t>(run));
  }
  EXPECT_EQ(last, (Repetition{true, 3}));

  const json::Value different =
      request_with(input + "," + exec_call("c4", "curl x") + "," + exec_output("c4", "changed") + "]");
  // The same command with a changed result starts the count again at 1.
  EXPECT_EQ(pair_calls_with_outputs(different), (Repetition{false, 1}));
  const json::Value stdin_call =
      request_with(input + R"(,{"type":"function_call","name":"write_stdin","call_id":"w","arguments":"{}"},)" +
                   exec_output("w", "same") + "]");
  // A write_stdin call yields the default value even though its output matches earlier ones.
  EXPECT_EQ(pair_calls_with_outputs(stdin_call), (Repetition{}));
}

TEST(ContextNotes, Texts) {
  EXPECT_EQ(context_notes(WrapUp::none(), false, 0), std::nullopt);
  EXPECT_EQ(context_notes(std::nullopt, true, 3),
            "<context_note>\nYou have run this same command 3 times in this task, with the same result each "
            "time. Unless you are waiting for something still in progress, running it again won't change it: "
            "do something different, or answer with what you have.\n</context_note>");
  const auto both = context_notes(WrapUp::near_full(10000, 5500), true, 4);
  ASSERT_TRUE(both);
  EXPECT_NE(both->find("4 times"), std::string::npos);
  // Both notes share one block, the repetition first: "have." ends its last sentence and the
  // wrap-up text follows after a space.
  EXPECT_NE(both->find("have. This conversation is using more than half of what the model can hold (about 5500 "
                       "of 10000 tokens). Wrap up now: don't gather more"),
            std::string::npos);
  EXPECT_EQ(context_notes(WrapUp::compacted(), false, 0),
            "<context_note>\nThis task outgrew what the model can hold, and the conversation before this point "
            "was summarized. Wrap up now: don't gather more, take only the steps needed to finish, then give "
            "your answer from what you have and say plainly what you couldn't find or check.\n</context_note>");
}

TEST(ContextNotes, AppendToLastItem) {
  json::Value text_output = parse_json(R"({"input":[{"type":"function_call_output","call_id":"c7","output":"ok"}]})");
  EXPECT_TRUE(append_input_text(text_output, "NOTE"));
  // String output is extended in place, with a blank line before the note.
  EXPECT_EQ(text_output["input"][0]["output"], "ok\n\nNOTE");

  json::Value list_output = parse_json(R"({"input":[{"type":"function_call_output","output":[{"type":"x"}]}]})");
  EXPECT_TRUE(append_input_text(list_output, "N"));
  EXPECT_EQ(list_output["input"][0]["output"][1], parse_json(R"({"text":"N","type":"input_text"})"));

  json::Value assistant =
      parse_json(R"({"input":[{"role":"assistant","content":[{"type":"output_text","text":"a"}]}]})");
  EXPECT_TRUE(append_input_text(assistant, "N"));
  // A part added to an assistant message takes the type output_text, where the tool output above
  // got input_text.
  EXPECT_EQ(assistant["input"][0]["content"][1]["type"], "output_text");

  // None of these has a place for the text: an output item without `output`, a message without
  // content, an empty input, and content that is a number.
  for (std::string_view none :
       {R"({"input":[{"type":"function_call_output","content":"x"}]})", R"({"input":[{"role":"user"}]})",
        R"({"input":[]})", R"({"input":[{"role":"user","content":5}]})"}) {
    json::Value request = parse_json(none);
    EXPECT_FALSE(append_input_text(request, "N")) << none;
  }
}

}  // namespace
}  // namespace zqv::shim
