/*
 * Checks how a request is classified, which upstream model and sampling it gets, which server slot
 * it is pinned to, and how an overflow error becomes a pair of events. Classification reads JSON
 * text nested in the request's client metadata. Slot choice depends on a table that callers keep
 * between requests: each call looks up or assigns a key and records when it was used, so the order
 * of calls and their times decide the outcomes below. Routing and pinning write their results into
 * the request itself.
 */
#include "codex-responses-shim/dialect/routing.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/tests/stream_util.hpp"

namespace zqv::shim {
namespace {

using testing::parse_json;
using namespace std::chrono_literals;

// The metadata goes in as a string holding JSON, not as an object, which lets a test pass
// malformed text such as "{not json".
json::Value with_surface(std::string_view metadata) {
  json::Value request = json::Value::object();
  request["client_metadata"] = {{"x-codex-turn-metadata", metadata}};
  return request;
}

// A turn is in the background only if its surface is a non-empty string other than exactly
// "desktop", so "Desktop" with a capital counts as background. Missing, unreadable or non-string
// metadata falls back to a desktop turn.
TEST(Routing, TurnMetadata) {
  EXPECT_FALSE(is_background_turn(parse_json("{}")));
  EXPECT_FALSE(is_background_turn(parse_json(R"({"client_metadata":"x"})")));
  EXPECT_FALSE(is_background_turn(with_surface("{not json")));
  EXPECT_FALSE(is_background_turn(with_surface(R"({"zqv_surface":""})")));
  EXPECT_FALSE(is_background_turn(with_surface(R"({"zqv_surface":"desktop"})")));
  EXPECT_FALSE(is_background_turn(with_surface(R"({"zqv_surface":7})")));
  EXPECT_TRUE(is_background_turn(with_surface(R"({"thread_id":"t","zqv_surface":"telegram"})")));
  EXPECT_TRUE(is_background_turn(with_surface(R"({"zqv_surface":"Desktop"})")));
  // Of those, only a chat app's turns count for chat apps.
  EXPECT_TRUE(is_chat_app_turn(with_surface(R"({"zqv_surface":"telegram"})")));
  EXPECT_TRUE(is_chat_app_turn(with_surface(R"({"zqv_surface":"slack"})")));
  // A scheduled turn is not a chat app's, so the chat app check can't be replaced by the
  // background check.
  EXPECT_FALSE(is_chat_app_turn(with_surface(R"({"zqv_surface":"schedule"})")));
  EXPECT_FALSE(is_chat_app_turn(with_surface(R"({"zqv_surface":"desktop"})")));

  EXPECT_TRUE(is_compaction_request(with_surface(R"({"request_kind":"compaction","zqv_surface":"desktop"})")));
  EXPECT_FALSE(is_compaction_request(with_surface(R"({"request_kind":"turn"})")));
  EXPECT_FALSE(is_compaction_request(with_surface(R"({"request_kind":["compaction"]})")));
  // The kind counts only inside the turn metadata; the same member at the top level of the request
  // is ignored.
  EXPECT_FALSE(is_compaction_request(parse_json(R"({"request_kind":"compaction"})")));
}

TEST(Routing, AliasesAndSamplingOverrides) {
  // The alias zqv-precise appears twice and the first entry wins, so "shadowed" must never be
  // chosen.
  const std::vector<ServedModel> served = {
      {Sampling{0.2, 0.9, 0.0}, "zqv-precise", "qwen3"},
      {std::nullopt, "zqv-prose", "qwen3-prose"},
      {Sampling{1.0, 1.0, 1.0}, "zqv-precise", "shadowed"},
  };
  json::Value unknown = parse_json(R"({"model":"gpt-x","temperature":0.7})");
  EXPECT_FALSE(apply_routing(unknown, served));
  EXPECT_EQ(unknown, parse_json(R"({"model":"gpt-x","temperature":0.7})"));

  json::Value prose = parse_json(R"({"model":"zqv-prose","temperature":0.7})");
  EXPECT_EQ(apply_routing(prose, served)->upstream_model, "qwen3-prose");
  // An entry without sampling leaves the client's temperature of 0.7 alone; only the model name
  // changes.
  EXPECT_EQ(prose, parse_json(R"({"model":"qwen3-prose","temperature":0.7})"));

  json::Value precise = parse_json(R"({"model":"zqv-precise","temperature":0.7,"top_p":0.1})");
  EXPECT_EQ(apply_routing(precise, served)->upstream_model, "qwen3");
  // Configured sampling replaces the client's values and adds those the client left out, here
  // presence_penalty.
  EXPECT_EQ(precise, parse_json(R"({"model":"qwen3","presence_penalty":0.0,"temperature":0.2,"top_p":0.9})"));

  json::Value no_model = parse_json(R"({"model":3})");
  EXPECT_FALSE(apply_routing(no_model, served));
  EXPECT_FALSE(apply_routing(prose, {}));
}

// Every use moves the clock on by one second first, so no two uses tie and the least recently used
// entry is always well defined.
class SlotAffinity : public ::testing::Test {
 protected:
  SlotChoice use(std::string_view key, bool background = false) {
    now += 1s;
    return routing_cache_key(table, key, background, now);
  }
  SlotTable table;
  SlotClock::time_point now{};
};

TEST_F(SlotAffinity, DesktopConversationsKeepAndEvictByLastUse) {
  table.slot_count = 2;
  EXPECT_EQ(use("A").slot, 0u);
  EXPECT_EQ(use("B").slot, 1u);
  EXPECT_EQ(use("A").slot, 0u);
  // A was used again at second 3 and B last at second 2, so B's slot 1 goes to C.
  const SlotChoice c = use("C");  // evicts B, used longest ago
  EXPECT_TRUE(c.assigned);
  EXPECT_EQ(c.slot, 1u);
  EXPECT_EQ(use("B").slot, 0u);  // evicts A
  ASSERT_EQ(table.entries.size(), 2u);
  // An evicted entry is removed and the newcomer appended, so the table's order is not slot order:
  // C holds slot 1 and B slot 0.
  EXPECT_EQ(table.entries[0].key, "C");
  EXPECT_EQ(table.entries[1].key, "B");
}

TEST_F(SlotAffinity, BackgroundNeverEvictsDesktopConversations) {
  table.slot_count = 2;
  use("A");
  use("B");
  // With both slots held by desktop conversations, a background turn goes unpinned and leaves the
  // table as it was.
  EXPECT_FALSE(use("job", true).assigned);
  EXPECT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(use("desk").slot, 0u);  // a desktop turn evicts the least recently used

  SlotTable mixed;
  mixed.slot_count = 2;
  SlotClock::time_point t{};
  routing_cache_key(mixed, "bg", true, t += 1s);
  routing_cache_key(mixed, "fg", false, t += 1s);
  routing_cache_key(mixed, "bg", false, t += 1s);  // used once at the desktop: marked for good
  // A later background turn must not clear the foreground mark. If it did, bg2 below could take
  // this slot.
  routing_cache_key(mixed, "bg", true, t += 1s);
  EXPECT_TRUE(mixed.entries[0].foreground);
  EXPECT_FALSE(routing_cache_key(mixed, "bg2", true, t += 1s).assigned);
}

TEST_F(SlotAffinity, DesktopPrefersBackgroundVictims) {
  table.slot_count = 2;
  use("A");          // desktop, oldest
  use("job", true);  // background only
  // B takes slot 1 from the background job although A was used longer ago: background entries go
  // first, and age decides only after that.
  EXPECT_EQ(use("B").slot, 1u);
}

TEST(Routing, SetPromptCacheKey) {
  SlotTable one;
  one.slot_count = 1;
  json::Value request = parse_json(R"({"prompt_cache_key":"k"})");
  // With a single slot there is nothing to choose, so the request gets no id_slot.
  EXPECT_FALSE(set_prompt_cache_key(request, one, false).assigned);
  EXPECT_FALSE(request.contains("id_slot"));

  SlotTable two;
  two.slot_count = 2;
  json::Value no_key = parse_json(R"({"prompt_cache_key":4})");
  EXPECT_FALSE(set_prompt_cache_key(no_key, two, false).assigned);
  EXPECT_TRUE(set_prompt_cache_key(request, two, false).assigned);
  // Getting slot 0 also shows that the numeric key before it claimed no slot.
  EXPECT_EQ(request["id_slot"], 0);
}

// The agent's compaction request shares only the instructions with the
// conversation: pinned to the conversation's slot it replaced the cached
// conversation, and the next turn worked through all of it again.
TEST(Routing, CompactionTakesASlotApartFromItsConversation) {
  SlotTable two;
  two.slot_count = 2;
  SlotClock::time_point now{};
  // The table and clock are captured by reference, so successive pins build on each other. A
  // result of -1 means the request was left unpinned.
  auto pin = [&](std::string_view key, std::string_view kind) {
    json::Value request = with_surface(fmt::format(R"({{"request_kind":"{}"}})", kind));
    request["prompt_cache_key"] = key;
    set_prompt_cache_key(request, two, false, now += 1s);
    return request.contains("id_slot") ? request["id_slot"].get<int>() : -1;
  };
  EXPECT_EQ(pin("A", "turn"), 0);
  EXPECT_EQ(pin("A", "compaction"), 1);
  EXPECT_EQ(pin("A", "turn"), 0);
  EXPECT_EQ(pin("A", "compaction"), 1);
  // A second desktop conversation takes the compaction's slot; with both
  // slots held by desktop conversations a compaction stays in its own one.
  EXPECT_EQ(pin("B", "turn"), 1);
  // B now holds slot 1, so A's compaction falls back to A's own slot 0 rather than evict B. The
  // last check shows that A's entry survived this.
  EXPECT_EQ(pin("A", "compaction"), 0);
  EXPECT_EQ(pin("B", "compaction"), 1);
  EXPECT_EQ(pin("A", "turn"), 0);
}

// An overflow is recognised by either the error's type or its code, and both are reported as
// context_length_exceeded. The created and failed events must carry the same response id.
TEST(Routing, UnstreamedContextOverflowReply) {
  auto events = unstreamed_error_reply(R"({"error":{"type":"exceed_context_size_error","message":"x"}})");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  const json::Value& created = (*events)[0];
  const json::Value& failed = (*events)[1];
  EXPECT_EQ(created["type"], "response.created");
  EXPECT_EQ(created["response"]["status"], "in_progress");
  EXPECT_TRUE(created["response"]["id"].get<std::string>().starts_with("resp_overflow_"));
  EXPECT_EQ(failed["response"]["id"], created["response"]["id"]);
  EXPECT_EQ(failed["response"]["error"], parse_json(R"({"code":"context_length_exceeded","message":"x"})"));
  EXPECT_FALSE(failed.contains("sequence_number"));
  EXPECT_FALSE(failed["response"].contains("output"));

  auto by_code = unstreamed_error_reply(R"({"error":{"code":"context_length_exceeded"}})");
  ASSERT_TRUE(by_code);
  // An error that comes without a message gets a default text.
  EXPECT_EQ((*by_code)[1]["response"]["error"]["message"], "The conversation no longer fits in the model's context.");

  // Other error codes, text that isn't JSON and replies without an error object yield no events.
  EXPECT_FALSE(unstreamed_error_reply(R"({"error":{"code":"rate_limit"}})"));
  EXPECT_FALSE(unstreamed_error_reply("not json"));
  EXPECT_FALSE(unstreamed_error_reply(R"({"message":"x"})"));
}

}  // namespace
}  // namespace zqv::shim
