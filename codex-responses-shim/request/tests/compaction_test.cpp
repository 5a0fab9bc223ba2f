// A real conversation of the agent through its compactions: the requests it
// sent for four turns, with a compaction before each of the last three, as
// bench/local-turns recorded them (remade with compaction_fixture.py there).
// After a compaction the agent rebuilds the history and puts its standing
// instructions and context just before the latest user message; after the
// second one that is after the first user message. The prompt the shim sends
// upstream must start the same on every turn all the same, or the local
// server reads the whole request again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/request/sequence.hpp"
#include "codex-responses-shim/request/tests/json_text.hpp"

namespace zqv::shim {
namespace {

using testing::js;

std::vector<json::Value> recorded_requests() {
  const char* root = std::getenv("ZQV_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") +
                   "/codex-responses-shim/request/tests/data/compaction_turns.jsonl");
  EXPECT_TRUE(in.good());
  std::vector<json::Value> requests;
  for (std::string line; std::getline(in, line);) requests.push_back(js(line));
  return requests;
}

std::string request_kind(const json::Value& request) {
  const std::string* metadata = read::as_text(read::path(request, {"client_metadata", "x-codex-turn-metadata"}));
  return metadata != nullptr ? std::string(read::text_or_empty(js(*metadata), "request_kind")) : std::string();
}

// What comes before the conversation: the instructions, the tools and the
// agent's context messages at the front of the input. The agent gives a
// message a new id each time it writes it; ids don't reach the prompt.
json::Value stable_part(const json::Value& upstream) {
  json::Value context = json::Value::array();
  for (json::Value item : upstream.at("input")) {
    if (!is_agent_context(item)) break;
    item.erase("id");
    context.push_back(std::move(item));
  }
  return {{"instructions", upstream.value("instructions", json::Value())},
          {"tools", upstream.value("tools", json::Value())},
          {"context", std::move(context)}};
}

TEST(CompactedConversation, EveryTurnsPromptStartsAsTheFirstTurnsDid) {
  std::vector<ServedModel> models{{std::nullopt, "zqv-precise", "tiny-random-llama"}};
  SlotTable pins;
  pins.slot_count = 2;
  RewriteTarget local;
  local.models = models;
  local.context_tokens = 65536;
  local.pin_table = &pins;

  const std::vector<json::Value> requests = recorded_requests();
  ASSERT_EQ(requests.size(), 7u);
  std::vector<json::Value> turns;
  std::string first_instructions;
  for (const json::Value& recorded : requests) {
    json::Value request = recorded;
    const std::string key(read::text_or_empty(request, "prompt_cache_key"));
    const RewriteResult result = rewrite_request(request, local, Rules::all_on(), {key, false, std::nullopt},
                                                 [](std::string_view, std::uint64_t) { return 0; });
    const json::Value upstream = js(result.body);
    // The compaction requests carry no tools, but the same instructions.
    if (first_instructions.empty()) first_instructions = upstream.value("instructions", "");
    EXPECT_EQ(upstream.value("instructions", ""), first_instructions) << request_kind(recorded);

    // Nothing of the conversation is lost or reordered: only the developer
    // messages leave the input.
    std::vector<json::Value> conversation;
    for (const json::Value& item : recorded.at("input")) {
      if (read::text_or_empty(item, "role") != "developer" && !is_agent_context(item)) conversation.push_back(item);
    }
    std::vector<json::Value> sent;
    for (const json::Value& item : upstream.at("input")) {
      if (!is_agent_context(item)) sent.push_back(item);
    }
    EXPECT_EQ(sent, conversation) << request_kind(recorded);
    if (request_kind(recorded) == "turn") turns.push_back(stable_part(upstream));
  }
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns[0]["context"].size(), 1u);  // the environment
  EXPECT_FALSE(turns[0]["tools"].empty());
  for (std::size_t turn = 1; turn < turns.size(); ++turn) {
    EXPECT_EQ(json::to_compact(turns[turn]), json::to_compact(turns[0])) << "turn " << turn + 1;
  }
}

}  // namespace
}  // namespace zqv::shim
