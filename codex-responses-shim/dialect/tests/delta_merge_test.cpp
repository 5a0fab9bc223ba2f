#include "codex-responses-shim/dialect/delta_merge.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/tests/stream_util.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {
namespace {

using namespace std::chrono_literals;
using Clock = DeltaMerge::Clock;

// A delta as the writer and the upstreams send it; `members` go between the
// index and the type, each with its leading comma.
std::string delta(std::string_view item, std::string_view text, int seq, std::string_view type = "output_text",
                  std::string_view members = ",\"content_index\":0") {
  const std::string kind = "response." + std::string(type) + ".delta";
  return "event: " + kind + "\ndata: {\"delta\":\"" + std::string(text) + "\",\"item_id\":\"" + std::string(item) +
         "\",\"output_index\":0" + std::string(members) + ",\"sequence_number\":" + std::to_string(seq) +
         ",\"type\":\"" + kind + "\"}\n\n";
}

std::string done(std::string_view item, int seq) {
  return "event: response.output_item.done\ndata: {\"item\":{\"id\":\"" + std::string(item) +
         "\"},\"sequence_number\":" + std::to_string(seq) + ",\"type\":\"response.output_item.done\"}\n\n";
}

// Each event's "type" and its "delta" (decoded) or "".
struct Seen {
  std::string type;
  std::string text;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(std::string_view text) {
  std::vector<Seen> out;
  while (!text.empty()) {
    const std::size_t end = text.find("\n\n");
    const std::string_view event = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    const std::size_t data = event.find("data: ");
    auto value = json::parse(event.substr(data == std::string_view::npos ? 0 : data + 6));
    if (!value) {
      out.push_back({"(not JSON) " + std::string(event), ""});
      continue;
    }
    out.push_back({value->value("type", std::string()), value->value("delta", std::string())});
  }
  return out;
}

// The texts the agent gathers, by item and type, as written: every delta of
// these tests begins with its text and names its item next.
std::map<std::string, std::string> gathered(std::string_view text) {
  const auto between = [](std::string_view in, std::string_view from, std::string_view to) {
    const std::size_t at = in.find(from);
    if (at == std::string_view::npos) return std::string_view();
    in.remove_prefix(at + from.size());
    return in.substr(0, in.find(to));
  };
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const std::size_t end = text.find("\n\n");
    const std::string_view event = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    if (event.find("{\"delta\":\"") == std::string_view::npos) continue;
    const std::string key =
        std::string(between(event, "\"item_id\":\"", "\"")) + " " + std::string(between(event, "\"type\":\"", "\""));
    out[key] += between(event, "{\"delta\":\"", "\",\"item_id\"");
  }
  return out;
}

TEST(DeltaMerge, JoinsOnlyConsecutiveDeltasOfOnePartInOrder) {
  struct Case {
    std::string name;
    std::string events;
    std::vector<Seen> expected;
  };
  const std::string text = "response.output_text.delta";
  const std::string summary = "response.reasoning_summary_text.delta";
  const std::vector<Case> cases = {
      {"one item's deltas", delta("m", "Hel", 1) + delta("m", "lo", 2) + delta("m", " you", 3), {{text, "Hello you"}}},
      {"two items",
       delta("m", "a", 1) + delta("n", "b", 2) + delta("m", "c", 3),
       {{text, "a"}, {text, "b"}, {text, "c"}}},
      {"two parts of one item",
       delta("m", "a", 1) + delta("m", "b", 2, "output_text", ",\"content_index\":1"),
       {{text, "a"}, {text, "b"}}},
      {"a summary's deltas, then the message's",
       delta("r", "th", 1, "reasoning_summary_text", ",\"summary_index\":0") +
           delta("r", "ink", 2, "reasoning_summary_text", ",\"summary_index\":0") + delta("r", "x", 3),
       {{summary, "think"}, {text, "x"}}},
      {"reasoning text and call arguments",
       delta("r", "a", 1, "reasoning_text") + delta("r", "b", 2, "reasoning_text") +
           delta("c", "{\\\"a\\\":", 3, "function_call_arguments", "") +
           delta("c", "1}", 4, "function_call_arguments", ""),
       {{"response.reasoning_text.delta", "ab"}, {"response.function_call_arguments.delta", "{\"a\":1}"}}},
      {"an event that isn't a delta goes after what is held",
       delta("m", "a", 1) + delta("m", "b", 2) + done("m", 3),
       {{text, "ab"}, {"response.output_item.done", ""}}},
      {"a delta after another event starts a new run",
       delta("m", "a", 1) + done("x", 2) + delta("m", "b", 3) + delta("m", "c", 4),
       {{text, "a"}, {"response.output_item.done", ""}, {text, "bc"}}},
      {"escapes and a character cut between deltas join as written",
       delta("m", "\\u00e9\\n\\\"", 1) + delta("m", "\\\\\\ud83d", 2) + delta("m", "\\ude00\xc3", 3) +
           delta("m", "\xa9", 4),
       {{text, "\xc3\xa9\n\"\\\xf0\x9f\x98\x80\xc3\xa9"}}},
      {"a hosted service's padding differs, its log probabilities join none",
       delta("m", "a", 1, "output_text", ",\"content_index\":0,\"obfuscation\":\"x1\"") +
           delta("m", "b", 2, "output_text", ",\"content_index\":0,\"obfuscation\":\"y22\"") +
           delta("m", "c", 3, "output_text", ",\"content_index\":0,\"logprobs\":[{\"p\":1}]"),
       {{text, "ab"}, {text, "c"}}},
      {"a delta without an event line, and one with another line",
       "data: {\"delta\":\"a\",\"item_id\":\"m\",\"type\":\"response.output_text.delta\"}\n\n"
       "data: {\"delta\":\"b\",\"item_id\":\"m\",\"type\":\"response.output_text.delta\"}\n\n"
       "id: 7\ndata: {\"delta\":\"c\",\"item_id\":\"m\",\"type\":\"response.output_text.delta\"}\n\n",
       {{text, "ab"}, {text, "c"}}},
  };
  for (const Case& c : cases) {
    DeltaMerge merge(50ms);
    const Clock::time_point now = Clock::now();
    std::string out = merge.push(TextParts(c.events), now).flat();
    out += merge.take(now);
    EXPECT_EQ(seen(out), c.expected) << c.name << "\n" << out;
    EXPECT_EQ(gathered(out), gathered(c.events)) << c.name;
    EXPECT_FALSE(merge.holding()) << c.name;
  }
}

TEST(DeltaMerge, AJoinedDeltaIsItsLastDeltaWithTheRunsText) {
  DeltaMerge merge(50ms);
  const std::string out = merge.push(TextParts(delta("m", "one ", 4) + delta("m", "two", 5)), Clock::now()).flat();
  EXPECT_EQ(out, delta("m", "one two", 5));
}

TEST(DeltaMerge, HoldsDeltasUntilTheHoldHasPassedSinceTheLastWent) {
  DeltaMerge merge(50ms);
  const Clock::time_point start = Clock::now();
  // After a quiet moment a delta goes at once.
  EXPECT_EQ(merge.push(TextParts(delta("m", "a", 1)), start).flat(), delta("m", "a", 1));
  EXPECT_FALSE(merge.holding());
  // Those after it wait for the hold.
  EXPECT_EQ(merge.push(TextParts(delta("m", "b", 2)), start + 10ms).flat(), "");
  EXPECT_EQ(merge.push(TextParts(delta("m", "c", 3)), start + 20ms).flat(), "");
  ASSERT_TRUE(merge.holding());
  EXPECT_EQ(merge.due(), start + 50ms);
  // Any other event takes them along, at once.
  EXPECT_EQ(merge.push(TextParts(done("x", 4)), start + 30ms).flat(), delta("m", "bc", 3) + done("x", 4));
  // The hold counts from then; a push past it sends the run with it.
  EXPECT_EQ(merge.push(TextParts(delta("m", "d", 5)), start + 40ms).flat(), "");
  EXPECT_EQ(merge.due(), start + 80ms);
  EXPECT_EQ(merge.push(TextParts(delta("m", "e", 6)), start + 80ms).flat(), delta("m", "de", 6));
  // Or the reader takes them when they are due, or at the end.
  EXPECT_EQ(merge.push(TextParts(delta("m", "f", 7)), start + 90ms).flat(), "");
  EXPECT_EQ(merge.take(start + 130ms), delta("m", "f", 7));
  EXPECT_EQ(merge.take(start + 130ms), "");
  EXPECT_EQ(merge.due(), start + 180ms);
}

TEST(DeltaMerge, WhatItCantHoldPassesAfterTheHeldRun) {
  DeltaMerge merge(1h);
  const Clock::time_point now = Clock::now();
  merge.push(TextParts(delta("m", "a", 1)), now);
  ASSERT_EQ(merge.push(TextParts(delta("m", "b", 2)), now).flat(), "");
  // A text that lends: held runs go first, and nothing of it is held.
  const std::string lent = std::string(5000, 'x');
  TextParts lending;
  lending.own() = "event: response.output_text.delta\ndata: {\"delta\":\"";
  lending.lend(lent);
  lending.own() += "\",\"item_id\":\"m\",\"type\":\"response.output_text.delta\"}\n\n";
  TextParts out = merge.push(std::move(lending), now);
  EXPECT_TRUE(out.lends());
  EXPECT_EQ(seen(out.flat()),
            (std::vector<Seen>{{"response.output_text.delta", "b"}, {"response.output_text.delta", lent}}));
  // An unfinished event at the end passes as it is.
  EXPECT_EQ(merge.push(TextParts(delta("m", "c", 3) + "data: {"), now).flat(), delta("m", "c", 3) + "data: {");
  // A run longer than a good write goes at once.
  const std::string long_text(10 * 1024, 'y');
  EXPECT_EQ(merge.push(TextParts(delta("m", long_text, 4)), now).flat(), "");
  EXPECT_EQ(merge.push(TextParts(delta("m", long_text, 5)), now).flat(), delta("m", long_text + long_text, 5));
  EXPECT_FALSE(merge.holding());
}

// A server may cut a character between two deltas: between the halves of
// an escaped UTF-16 pair, or inside a UTF-8 sequence. However the runs fall
// (the halves in one, or in two that go apart on time), no event's text
// begins or ends inside a character, which the agent would refuse with the
// whole event, and the agent gathers the text as it was sent.
TEST(DeltaMerge, NoEventBeginsOrEndsInsideACharacter) {
  const std::string text = "s0\xF0\x9F\x98\x80 t0 \xE4\xB8\xAD";  // s0😀 t0 中
  for (const bool escaped : {false, true}) {
    const auto units = escaped ? testing::escaped_code_units(text) : testing::bytes_of(text);
    for (std::size_t cut = 0; cut <= units.size(); ++cut) {
      for (const bool apart : {false, true}) {
        DeltaMerge merge(50ms);
        Clock::time_point now = Clock::now();
        std::string out = merge.push(TextParts(delta("m", testing::joined(units, 0, cut), 1)), now).flat();
        if (apart) {
          now += 1s;
          out += merge.take_due(now);
        }
        out += merge.push(TextParts(delta("m", testing::joined(units, cut, units.size()), 2)), now).flat();
        now += 1s;
        out += merge.take_due(now);
        out += merge.take(now);
        const std::string where = (escaped ? "code unit " : "byte ") + std::to_string(cut) + (apart ? " apart" : "");
        std::string gathered_text;
        for (const Seen& event : seen(out)) {
          EXPECT_EQ(event.type, "response.output_text.delta") << where << "\n" << out;
          gathered_text += event.text;
        }
        EXPECT_EQ(gathered_text, text) << where << "\n" << out;
      }
    }
  }
  // A half that never meets its other half goes as U+FFFD, and the rest of
  // its event with it.
  DeltaMerge merge(50ms);
  const Clock::time_point now = Clock::now();
  std::string out = merge.push(TextParts(delta("m", "a\\ud83d", 1)), now).flat();
  out += merge.push(TextParts(done("m", 2) + delta("m", "\\ude00b", 3) + delta("m", "c\xF0\x9F", 4)), now).flat();
  out += merge.take(now);
  EXPECT_EQ(seen(out), (std::vector<Seen>{{"response.output_text.delta", "a"},
                                          {"response.output_text.delta", "\xEF\xBF\xBD"},
                                          {"response.output_item.done", ""},
                                          {"response.output_text.delta",
                                           "\xEF\xBF\xBD"
                                           "bc\xEF\xBF\xBD"}}))
      << out;
}

}  // namespace
}  // namespace zqv::shim
