/*
 * Checks rewrite_request from end to end: it edits the request, builds the body to send and
 * reports its steps as log lines. The target decides much of the path: a local one with a slot
 * table, an external or remote one, or one whose dialect needs translation. Token counts come from
 * a fixed estimate, so the limits can be tested exactly. The first log line joins the rule reports
 * with " | ", and several tests search it for the part they are about.
 */
#include "codex-responses-shim/request/sequence.hpp"

#include <gtest/gtest.h>

#include "codex-responses-shim/request/tests/json_text.hpp"

namespace zqv::shim {
namespace {

using testing::js;

// Ignores the text it is asked about, so the test alone sets the size of the request.
TokenEstimate fixed(std::uint64_t tokens) {
  return [tokens](std::string_view, std::uint64_t) { return tokens; };
}

// A task in progress: the last item is a tool result, so notes may apply.
std::string task(const std::string& runs, const std::string& last_output = R"("a.txt")") {
  // Both arguments are pasted in as raw JSON. The runs must start with a comma, since they follow
  // the user message in the list, and the last output must bring its own quotes if it is a string;
  // a bare 5 makes it a number.
  return R"({"model": "zqv-precise", "prompt_cache_key": "k", "tools": [{"type": "function", "name": "exec_command"}],
             "input": [{"type": "message", "role": "user", "content": "do it"})" +
         runs +
         R"(, {"type": "function_call", "call_id": "last", "name": "exec_command", "arguments": "{\"cmd\":\"ls\"}"},
                      {"type": "function_call_output", "call_id": "last", "output": )" +
         last_output + "}]}";
}
// The arguments have a space after the colon, unlike those of the last call in task(). The repeat
// tests count both as the same run, so such spacing must not matter.
const std::string one_earlier_run =
    R"(, {"type": "function_call", "call_id": "r1", "name": "exec_command", "arguments": "{\"cmd\": \"ls\"}"},
         {"type": "function_call_output", "call_id": "r1", "output": "a.txt"})";

// A local upstream with two slots that serves "zqv-precise" under the name "qwen". The target
// points at the pins in this object, so the object must outlive it.
struct Local {
  std::vector<ServedModel> models{{std::nullopt, "zqv-precise", "qwen"}};
  SlotTable pins;
  RewriteTarget target() {
    pins.slot_count = 2;
    RewriteTarget t;
    t.models = models;
    t.context_tokens = 32768;
    t.pin_table = &pins;
    return t;
  }
};

TEST(RewriteSequence, TrailReportsRouteAndSlot) {
  Local local;
  json::Value request = js(R"({"model": "zqv-precise", "prompt_cache_key": "k", "input": "hi", "stream": true})");
  RewriteResult result =
      rewrite_request(request, local.target(), Rules::all_on(), {"k", false, std::nullopt}, fixed(0));
  ASSERT_EQ(result.lines.size(), 1u);
  // Counts of zero are printed too, so the line has the same shape for a request that needed no
  // change.
  EXPECT_EQ(result.lines[0],
            "rule1 namespaces=0 tools=0 history=0 | rule2 tools=0 history=0 | rule4 call_ids=0 | rule6 repaired=0 "
            "dropped=0 | rule14 folded=0 moved=0 | rule10 route=zqv-precise rule12 slot=0");
  EXPECT_EQ(request["model"], "qwen");
  EXPECT_EQ(request["id_slot"], 0);
  EXPECT_EQ(request["return_progress"], true);  // the local server reports its reading
  // The body is the edited request itself, so changes made to the JSON after the body is built
  // would not be sent.
  EXPECT_EQ(result.body, json::to_compact(request));
  EXPECT_TRUE(result.stream);
  EXPECT_FALSE(result.reply_model);
}

TEST(RewriteSequence, WrapUpNoteStartsAtMoreThanHalfTheContext) {
  struct Case {
    std::uint64_t estimate;
    std::optional<std::uint32_t> context;
    bool noted;
  };
  // 0.55 x 32768 = 18022.4
  const Case cases[] = {{18022, 32768, false}, {18023, 32768, true}, {1000000, std::nullopt, false}};
  for (const Case& c : cases) {
    Local local;
    RewriteTarget target = local.target();
    target.context_tokens = c.context;
    json::Value request = js(task(""));
    RewriteResult result =
        rewrite_request(request, target, Rules::all_on(), {"k", false, std::nullopt}, fixed(c.estimate));
    EXPECT_EQ(result.wrap_up.has_value(), c.noted) << c.estimate;
    // The note goes into the last tool output. Searching the dumped JSON works whatever form that
    // output has.
    const std::string last_output = request["input"].back()["output"].dump();
    EXPECT_EQ(last_output.find("<context_note>") != std::string::npos, c.noted);
    if (c.noted) {
      EXPECT_NE(result.lines[0].find(" | rule19 wrap-up note (~18023 of 32768 tokens)"), std::string::npos);
    }
  }
}

TEST(RewriteSequence, RepeatNoteComesOnTheThirdIdenticalRun) {
  Local local;
  // One earlier run and the last call make two, which is still below the threshold.
  json::Value twice = js(task(one_earlier_run));
  RewriteResult second = rewrite_request(twice, local.target(), Rules::all_on(), {"k", false, std::nullopt}, fixed(0));
  EXPECT_FALSE(second.repeat_runs);

  json::Value thrice = js(task(one_earlier_run + R"(, {"type": "function_call", "call_id": "r2", "name": "exec_command",
      "arguments": "{\"cmd\":\"ls\"}"}, {"type": "function_call_output", "call_id": "r2", "output": "a.txt"})"));
  RewriteResult third = rewrite_request(thrice, local.target(), Rules::all_on(), {"k", false, std::nullopt}, fixed(0));
  // The number includes the last call: two earlier runs and the one just answered.
  EXPECT_EQ(third.repeat_runs, 3u);
  EXPECT_NE(third.lines[0].find(" | rule20 repeat note (3 identical runs)"), std::string::npos);
}

TEST(RewriteSequence, ANoteThatCantBePlacedIsForgotten) {
  Local local;
  // Both notes are due: 30000 tokens is above the limit and the same command ran three times with
  // the same output. But the last output is the number 5, which has no text to add a note to, so
  // neither the result nor the log may claim one.
  json::Value request =
      js(task(one_earlier_run + R"(, {"type": "function_call", "call_id": "r2", "name": "exec_command",
      "arguments": "{\"cmd\":\"ls\"}"}, {"type": "function_call_output", "call_id": "r2", "output": 5})",
              "5"));
  RewriteResult result =
      rewrite_request(request, local.target(), Rules::all_on(), {"k", false, std::nullopt}, fixed(30000));
  EXPECT_FALSE(result.wrap_up);
  EXPECT_FALSE(result.repeat_runs);
  EXPECT_EQ(result.lines[0].find("rule19"), std::string::npos);
  EXPECT_EQ(result.lines[0].find("rule20"), std::string::npos);
}

TEST(RewriteSequence, RoutingOnTheLocalUpstreamFollowsRule10ExternalRoutesAlwaysRoute) {
  Local local;
  Rules no_routing = Rules::all_on();
  no_routing.turn_off(Rule::route_model);
  json::Value request = js(R"({"model": "zqv-precise"})");
  // With rule10 off the request keeps the model name the agent sent, and no route is reported.
  RewriteResult result = rewrite_request(request, local.target(), no_routing, {}, fixed(0));
  EXPECT_FALSE(result.route_label);
  EXPECT_EQ(request["model"], "zqv-precise");

  RewriteTarget external = local.target();
  // Without a slot table the target counts as external, and the model is mapped even though the
  // rule is off.
  external.pin_table = nullptr;
  json::Value routed = js(R"({"model": "zqv-precise"})");
  EXPECT_EQ(rewrite_request(routed, external, no_routing, {}, fixed(0)).route_label, "zqv-precise");
  EXPECT_EQ(routed["model"], "qwen");
}

TEST(RewriteSequence, UnsupportedToolsAreReportedByRule3) {
  Local local;
  json::Value request = js(R"({"tools": [{"type": "web_search"}, {"type": "image_generation", "name": "img"}]})");
  // Each tool is listed by its type, with its name after a colon if it has one.
  EXPECT_NE(rewrite_request(request, local.target(), Rules::all_on(), {}, fixed(0))
                .lines[0]
                .find(" | rule3 dropped: web_search, image_generation:img"),
            std::string::npos);
  Rules keep = Rules::all_on();
  keep.turn_off(Rule::drop_unsupported_tools);
  json::Value kept = js(R"({"tools": [{"type": "web_search"}]})");
  // With the rule off the tool stays in the request, and the log says so under a different label.
  EXPECT_NE(rewrite_request(kept, local.target(), keep, {}, fixed(0)).lines[0].find(" | still-unsupported: web_search"),
            std::string::npos);
  EXPECT_EQ(kept["tools"].size(), 1u);
}

TEST(RewriteSequence, RemoteResponsesRoutesKeepOnlyTheirOwnReasoning) {
  json::Value request = js(R"({"model": "gpt", "input": [
    {"type": "reasoning", "encrypted_content": "zqv:resp:gpt:MINE", "summary": [{"text": "s"}]},
    {"type": "reasoning", "encrypted_content": "zqv:resp:claude:THEIRS", "summary": [{"text": "s"}]},
    {"type": "message", "role": "user", "content": "hi"}]})");
  RewriteTarget remote;
  remote.remote_host = true;
  Rules rules = Rules::all_on();
  // The items have a summary but no content, which is the form the repair rule fills in. With that
  // rule off, the test sees the effect of the reasoning filter alone.
  rules.turn_off(Rule::repair_reasoning_items);
  request["stream"] = true;
  RewriteResult result = rewrite_request(request, remote, rules, {"", false, "gpt"}, fixed(0));
  EXPECT_FALSE(request.contains("return_progress"));  // llama-server's own
  EXPECT_EQ(result.reasoning_items_left_out, 1u);
  // The matching item loses its prefix, so the service gets back the bare blob. The item marked
  // for another model is removed.
  EXPECT_EQ(request["input"][0]["encrypted_content"], "MINE");
  // The second line appears because an item was left out; the rule trail stays in the first.
  ASSERT_EQ(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[1], "left out 1 reasoning items this model can't read");
}

TEST(RewriteSequence, TranslatedRoutesBuildTheirOwnBody) {
  RewriteTarget chat;
  chat.dialect = Dialect::chat;
  json::Value request = js(R"({"model": "m", "input": [
    {"type": "reasoning", "encrypted_content": "zqv:resp:x:B"}, {"type": "message", "role": "user", "content": "hi"}]})");
  RewriteResult result = rewrite_request(request, chat, Rules::all_on(), {}, fixed(0));
  EXPECT_EQ(result.lines.back(), "translated for ChatCompletions");
  // The reasoning item carries another route's prefix, yet it isn't counted here as left out.
  EXPECT_EQ(result.reasoning_items_left_out, 0u);
  EXPECT_EQ(result.reply_model, "m");
  // The translated body is built separately and holds "messages", so here the body must be parsed
  // to see what is sent.
  EXPECT_TRUE(js(result.body).contains("messages"));
}

}  // namespace
}  // namespace zqv::shim
