/*
 * Drives ResponsesEvents through whole replies and reads back the stream text it writes. A test
 * opens items, feeds deltas under the index that open_item returned, ends the reply with completed
 * or failed, and drains the text with take_output. The drained text is parsed into events, whose
 * types, order, numbering and payloads are compared with the expected stream. Blank input,
 * repeated endings and escaping get tests of their own, as do the helpers usage_object and
 * make_id.
 */
#include "codex-responses-shim/dialect/out.hpp"

#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/tests/stream_util.hpp"

namespace zqv::shim {
namespace {

using testing::closing;
using testing::read_events;
using testing::types_of;
using Types = std::vector<std::string>;

TEST(ResponsesEvents, TextReplyIsWellFormed) {
  ResponsesEvents events("m1");
  // The created and in_progress events need no call of their own; they come out ahead of the first
  // item. The returned index is the handle that later deltas must use.
  const std::size_t msg = events.open_item(OutputItemKind::message, "msg", "", "");
  events.delta(msg, "Hi");
  events.delta(msg, " there");
  // The arguments are input, cached, output and reasoning tokens. The total is 10 + 3 = 13,
  // because the 2 cached tokens are already part of the 10.
  events.completed(false, usage_object(10, 2, 3, 0));
  const std::string text = events.take_output();
  auto list = read_events(text);

  EXPECT_EQ(types_of(list), (Types{"response.created", "response.in_progress", "response.output_item.added",
                                   "response.content_part.added", "response.output_text.delta",
                                   "response.output_text.delta", "response.output_text.done",
                                   "response.content_part.done", "response.output_item.done", "response.completed"}));
  // Numbering starts at 0 and has no gaps, so an event's number equals its place in the list.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]["sequence_number"], i);

  // The fifth event, byte for byte (keys in byte order, compact).
  const std::string id = events.items()[0].id;
  // Two events open the reply and two more open the item and its part, so the first delta is
  // number 4. The raw text is searched because parsing would hide key order and spacing.
  EXPECT_NE(text.find("event: response.output_text.delta\ndata: {\"content_index\":0,\"delta\":\"Hi\",\"item_id\":\"" +
                      id + "\",\"output_index\":0,\"sequence_number\":4,\"type\":\"response.output_text.delta\"}\n\n"),
            std::string::npos);

  const json::Value& response = closing(list)["response"];
  EXPECT_EQ(response["status"], "completed");
  EXPECT_EQ(response["model"], "m1");
  EXPECT_EQ(response["id"], events.id());
  EXPECT_EQ(response["output"][0]["content"][0]["text"], "Hi there");
  EXPECT_EQ(response["output"][0]["status"], "completed");
  EXPECT_EQ(response["usage"]["total_tokens"], 13);
  // The first event is a snapshot taken before the item existed, so its output is an empty array
  // rather than a missing key.
  EXPECT_EQ(list[0]["response"]["output"], json::Value::array());
  EXPECT_EQ(list[0]["response"]["status"], "in_progress");
}

// The summary part is opened by the first delta that has text. An empty delta writes nothing, so
// the first item here yields only its added and done events.
TEST(ResponsesEvents, ReasoningSummaryEventsOnlyWithText) {
  ResponsesEvents events("m");
  const std::size_t empty = events.open_item(OutputItemKind::reasoning, "rs", "", "");
  events.delta(empty, "");
  events.close_items(empty);
  const std::size_t thought = events.open_item(OutputItemKind::reasoning, "rs", "", "");
  events.delta(thought, "Let me");
  events.delta(thought, " think");
  // The encrypted content has to be set before the item is closed, since it is the done event that
  // carries it.
  events.set_encrypted_content(thought, "blob");
  events.close_items(thought);
  auto list = read_events(events.take_output());

  EXPECT_EQ(types_of(list), (Types{"response.created", "response.in_progress", "response.output_item.added",
                                   "response.output_item.done", "response.output_item.added",
                                   "response.reasoning_summary_part.added", "response.reasoning_summary_text.delta",
                                   "response.reasoning_summary_text.delta", "response.reasoning_summary_text.done",
                                   "response.reasoning_summary_part.done", "response.output_item.done"}));
  // The empty item took output index 0 and events 2 and 3, so this item has index 1 and its first
  // text delta is number 6, after its own added and part events.
  EXPECT_EQ(list[6], testing::parse_json(R"({"delta":"Let me","item_id":")" + events.items()[1].id +
                                         R"(","output_index":1,"sequence_number":6,"summary_index":0,)"
                                         R"("type":"response.reasoning_summary_text.delta"})"));
  EXPECT_EQ(list[3]["item"]["summary"], json::Value::array());
  // Content that was never set leaves the key out; it isn't written as null or as an empty string.
  EXPECT_FALSE(list[3]["item"].contains("encrypted_content"));
  EXPECT_EQ(list[10]["item"]["summary"][0]["text"], "Let me think");
  EXPECT_EQ(list[10]["item"]["encrypted_content"], "blob");
  EXPECT_EQ(list[10]["output_index"], 1);
}

// Arguments that are empty or only white space become "{}" when the call closes, so the final text
// is still a JSON object. Other text is kept as it was streamed, outer spaces included.
TEST(ResponsesEvents, FunctionCallArguments) {
  struct Case {
    std::string text;
    std::string final_arguments;
  };
  for (const Case& c : {Case{"", "{}"}, Case{"  \n\t", "{}"}, Case{" {\"a\":1} ", " {\"a\":1} "}}) {
    ResponsesEvents events("m");
    const std::size_t call = events.open_item(OutputItemKind::function_call, "fc", "call_1", "echo");
    events.delta(call, c.text);
    events.completed(false, std::nullopt);
    auto list = read_events(events.take_output());
    EXPECT_EQ(list[2]["item"],
              testing::parse_json(R"({"arguments":"","call_id":"call_1","id":")" + events.items()[0].id +
                                  R"(","name":"echo","status":"in_progress","type":"function_call"})"));
    // An empty delta writes no event, so in that case the fourth event is already a closing one
    // and there is nothing to compare.
    if (!c.text.empty()) {
      EXPECT_EQ(list[3],
                testing::parse_json(
                    R"({"delta":)" + json::to_compact(c.text) + R"(,"item_id":")" + events.items()[0].id +
                    R"(","output_index":0,"sequence_number":3,"type":"response.function_call_arguments.delta"})"));
    }
    // The reply's own closing event is last, so the item's done event is the one before it.
    const json::Value& done = list[list.size() - 2];
    EXPECT_EQ(done["type"], "response.output_item.done");
    EXPECT_EQ(done["item"]["arguments"], c.final_arguments) << c.text;
    EXPECT_EQ(done["item"]["status"], "completed");
    // Without usage figures the key is left out of the response altogether.
    EXPECT_FALSE(closing(list)["response"].contains("usage"));
  }
}

// Unlike a reasoning item, a message with no text still gets a content part when it closes,
// holding an empty string. A client can therefore read content[0] of any finished message.
TEST(ResponsesEvents, EmptyMessageStillClosesWithOnePart) {
  ResponsesEvents events("m");
  events.open_item(OutputItemKind::message, "msg", "", "");
  events.completed(false, std::nullopt);
  auto list = read_events(events.take_output());
  EXPECT_EQ(types_of(list), (Types{"response.created", "response.in_progress", "response.output_item.added",
                                   "response.content_part.added", "response.output_text.done",
                                   "response.content_part.done", "response.output_item.done", "response.completed"}));
  EXPECT_EQ(list[4]["text"], "");
  EXPECT_EQ(closing(list)["response"]["output"][0]["content"][0]["text"], "");
}

TEST(ResponsesEvents, FailureBeforeOutputAndEndsOnlyOnce) {
  ResponsesEvents events("m");
  const std::size_t msg = events.open_item(OutputItemKind::message, "msg", "", "");
  // This drains the opening events, so the list read below holds only what was written from the
  // failure on.
  events.take_output();
  // The first ending wins. The open message gets no done event and isn't listed in the failed
  // response, and the four calls that follow write nothing.
  events.failed("server_error", "boom");
  events.completed(false, usage_object(1, 0, 1, 0));
  events.failed("x", "y");
  events.delta(msg, "late");
  events.close_items(msg);
  auto list = read_events(events.take_output());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["type"], "response.failed");
  EXPECT_EQ(list[0]["response"]["error"], testing::parse_json(R"({"code":"server_error","message":"boom"})"));
  EXPECT_EQ(list[0]["response"]["output"], json::Value::array());
  EXPECT_FALSE(list[0]["response"].contains("usage"));

  // A failure with nothing before it still writes the two opening events, so the stream has its
  // usual start.
  ResponsesEvents fresh("m");
  fresh.failed("server_error", "x");
  EXPECT_EQ(types_of(read_events(fresh.take_output())),
            (Types{"response.created", "response.in_progress", "response.failed"}));
}

TEST(ResponsesEvents, CompletionVariants) {
  ResponsesEvents none("m");
  none.completed(false, std::nullopt);
  // The second call must add nothing: the two opening events and one closing event make the three
  // counted below.
  none.completed(false, std::nullopt);
  auto list = read_events(none.take_output());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(closing(list)["response"]["output"], json::Value::array());

  ResponsesEvents cut("m");
  // The first argument says the reply was cut off, which changes the closing event's type, its
  // status and the reason it gives.
  cut.completed(true, std::nullopt);
  auto incomplete = closing(read_events(cut.take_output()));
  EXPECT_EQ(incomplete["type"], "response.incomplete");
  EXPECT_EQ(incomplete["response"]["status"], "incomplete");
  EXPECT_EQ(incomplete["response"]["incomplete_details"], testing::parse_json(R"({"reason":"max_output_tokens"})"));
}

// The closing events reuse each item's text as its deltas escaped it; the
// text must read back the same wherever it is repeated, quotes, control
// characters and multi-byte characters included.
TEST(ResponsesEvents, ClosingEventsRepeatTheStreamedTextExactly) {
  // Covers a quote, a backslash, named and unnamed control characters, and characters of two,
  // three and four bytes. None of it is valid JSON, so the function call case also shows that
  // arguments aren't checked or altered.
  const std::vector<std::string> pieces = {"say \"hi\"\\", "\n\t\x01\x1f",
                                           " \xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80 </x>"};
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  for (OutputItemKind kind : {OutputItemKind::message, OutputItemKind::reasoning, OutputItemKind::function_call}) {
    ResponsesEvents events("m");
    // The call id and the name hold a quote and a backslash, since they need escaping just as the
    // text does.
    const std::size_t item = events.open_item(kind, "it", "call\"1", "na\\me");
    for (const std::string& piece : pieces) events.delta(item, piece);
    events.completed(false, std::nullopt);
    const auto list = read_events(events.take_output());
    const json::Value& final_item = closing(list)["response"]["output"][0];
    std::vector<json::Value> repeats;
    for (const json::Value& event : list) {
      const std::string type = event["type"].get<std::string>();
      // The suffix matches both the message's output_text.done and the reasoning item's
      // reasoning_summary_text.done; the next line pairs the two kinds of part in the same way.
      if (type.ends_with("text.done")) repeats.push_back(event["text"]);
      if (type.ends_with("part.done")) repeats.push_back(event["part"]["text"]);
      if (type == "response.function_call_arguments.done") repeats.push_back(event["arguments"]);
      if (type == "response.output_item.done") {
        EXPECT_EQ(event["item"], final_item);
      }
    }
    if (kind == OutputItemKind::message) repeats.push_back(final_item["content"][0]["text"]);
    if (kind == OutputItemKind::reasoning) repeats.push_back(final_item["summary"][0]["text"]);
    if (kind == OutputItemKind::function_call) {
      repeats.push_back(final_item["arguments"]);
      EXPECT_EQ(final_item["call_id"], "call\"1");
      EXPECT_EQ(final_item["name"], "na\\me");
    }
    // Messages and reasoning repeat their text in the text event, the part event and the final
    // response. A function call has no part event, so it gives two. The count keeps the loop below
    // from passing on an empty list.
    EXPECT_EQ(repeats.size(), kind == OutputItemKind::function_call ? 2u : 3u);
    for (const json::Value& repeat : repeats) EXPECT_EQ(repeat, text) << static_cast<int>(kind);
  }
}

// A detail can't exceed the figure it belongs to: 9 cached tokens are cut to the 5 of input and 7
// reasoning tokens to the 4 of output. The total is 5 + 4 = 9.
TEST(ResponsesEvents, UsageObjectCapsDetails) {
  EXPECT_EQ(usage_object(5, 9, 4, 7),
            testing::parse_json(R"({"input_tokens":5,"input_tokens_details":{"cached_tokens":5},"output_tokens":4,)"
                                R"("output_tokens_details":{"reasoning_tokens":4},"total_tokens":9})"));
}

TEST(ResponsesEvents, IdsAreDistinctAndShaped) {
  ResponsesEvents a("m");
  ResponsesEvents b("m");
  EXPECT_NE(a.id(), b.id());
  // "resp_" + nanoseconds and a counter of at least four digits, all lower-case hex.
  const std::string_view digits = std::string_view(a.id()).substr(5);
  EXPECT_TRUE(a.id().starts_with("resp_"));
  // Four counter digits and at least one for the time give the lower bound of five.
  EXPECT_GE(digits.size(), 5u);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string_view::npos) << a.id();
  EXPECT_TRUE(make_id("fc").starts_with("fc_"));
}

}  // namespace
}  // namespace zqv::shim
