/*
 * Runs Messages event streams through the translator and checks the Responses events that come
 * out. A translator starts from a model name and the prompt hash of the request; it emits events
 * as text is pushed, and extends the hash with the blocks it finishes. Thinking blocks leave as
 * encrypted_content stamped with that hash and the model, and the request builder replays them
 * later when the stamp still matches. The tests therefore often compare two routes that must
 * agree: whole and cut input, streamed and single replies, the translator's hash and the
 * builder's.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "codex-responses-shim/dialect/messages.hpp"
#include "codex-responses-shim/dialect/tests/stream_util.hpp"

namespace zqv::shim {
namespace messages_stream_test {

using testing::closing;
using testing::feed;
using testing::fixture;
using testing::output_without_ids;
using testing::parse_json;
using testing::read_events;
using testing::reasoning_text_and_tool_call_types;
using testing::types_of;
using Types = std::vector<std::string>;

// Also part of the thinking stamp, so requests and translators in a replay test have to use the
// same name.
constexpr std::string_view model = "claude-sonnet-4-5";

// The hash stands for the prompt that the reply answers. It matters to tests that look at stamps
// or replay; the others leave it at 0. A nonzero piece size cuts the body to exercise buffering.
std::vector<json::Value> translate(std::string_view body, std::uint64_t hash = 0, std::size_t piece = 0) {
  MessagesTranslator translator(std::string(model), hash);
  return feed(translator, body, piece);
}

// Every event is named "x", so the translator has to take the kind from "type" in the data and not
// from the event line.
std::string events_text(std::initializer_list<std::string_view> datas) {
  std::string out;
  for (std::string_view data : datas) out += fmt::format("event: x\ndata: {}\n\n", data);
  return out;
}

TEST(MessagesStream, ThinkingTextAndToolUse) {
  const std::string body = fixture("messages_thinking_tool.sse");
  const auto events = translate(body, 0x00ab);
  EXPECT_EQ(types_of(events), reasoning_text_and_tool_call_types());
  const json::Value output = output_without_ids(events);
  const std::string carrier = output[0]["encrypted_content"];
  ASSERT_TRUE(carrier.starts_with("zqv:anthropic:"));
  // The prefix "zqv:anthropic:" is 14 characters long, and JSON follows it: the original block
  // under "b", the hash under "h" and the model under "m". The hash is written as 16 hex digits
  // with leading zeros, so 0x00ab becomes "00000000000000ab". The signature has to survive
  // unchanged for the block to be sent back.
  EXPECT_EQ(
      parse_json(carrier.substr(14)),
      parse_json(
          R"({"b":{"signature":"EqQBCgIYAhIM1gbcDa9GJwZA2b3h","thinking":"I should check the weather.","type":"thinking"},
                          "h":"00000000000000ab","m":"claude-sonnet-4-5"})"));
  EXPECT_EQ(output[0]["summary"][0]["text"], "I should check the weather.");
  EXPECT_EQ(output[1]["content"][0]["text"], "Let me look that up.");
  // The arguments keep the space after the colon, as they are the streamed text and not a
  // rewritten object.
  EXPECT_EQ(
      output[2],
      parse_json(R"({"arguments":"{\"location\": \"San Francisco, CA\"}","call_id":"toolu_01T1x1fJ34qAmk2tNTrN7Up6",
                                      "name":"get_weather","status":"completed","type":"function_call"})"));
  // The input count includes cached tokens: 2048 of the 2620 were cached, and 2620 plus 89 output
  // tokens give 2709.
  EXPECT_EQ(closing(events)["response"]["usage"],
            parse_json(R"({"input_tokens":2620,"input_tokens_details":{"cached_tokens":2048},"output_tokens":89,
                           "output_tokens_details":{"reasoning_tokens":0},"total_tokens":2709})"));

  // Cuts after every byte and after every 13 must give the same events, so neither a separator nor
  // a JSON text may depend on arriving in one push. Ids are left out of the comparison.
  for (std::size_t piece : {1u, 13u}) {
    const auto cut = translate(body, 0x00ab, piece);
    EXPECT_EQ(types_of(cut), types_of(events)) << piece;
    EXPECT_EQ(output_without_ids(cut), output) << piece;
  }
}

// The agent stores the reply's items and sends them back with the next
// request; the thinking block is replayed only while the prompt before it is
// unchanged.
class ThinkingReplay : public ::testing::Test {
 protected:
  // The instructions are a parameter because they are part of the hashed prompt: changing them is
  // how a test makes an old stamp invalid.
  json::Value first_request(std::string_view instructions = "Be helpful.") {
    return {{"model", model},
            {"instructions", instructions},
            {"tools", parse_json(R"([{"type":"function","name":"get_weather","parameters":{"type":"object"}}])")},
            {"input", parse_json(R"([{"role":"user","content":"Weather in SF?"}])")}};
  }
  // The first request, the reply items and the tool's answer.
  json::Value next_request(const json::Value& reply_items, std::string_view instructions = "Be helpful.") {
    // Rebuilds the first request before appending, so with the same instructions the prompt in
    // front of the reply is identical to the one that was hashed. The call id has to be the one in
    // the fixture, or the output would find no call to pair with.
    json::Value request = first_request(instructions);
    for (const json::Value& item : reply_items) request["input"].push_back(item);
    request["input"].push_back(
        parse_json(R"({"type":"function_call_output","call_id":"toolu_01T1x1fJ34qAmk2tNTrN7Up6","output":"Sunny"})"));
    return request;
  }
  // The translator gets the hash of the request just built, as it would for a live reply. That
  // makes the stamp on the reasoning item match when next_request repeats that prompt.
  json::Value reply_items() {
    const RequestBuild first = build_messages_request(first_request());
    return closing(translate(fixture("messages_thinking_tool.sse"), first.prompt_hash))["response"]["output"];
  }
};

TEST_F(ThinkingReplay, KeptWhileThePromptIsUnchanged) {
  // The three reply items come back as one assistant turn: thinking at index 0, text at 1 and the
  // call at 2. The tool result follows in the next user turn.
  const RequestBuild second = build_messages_request(next_request(reply_items()));
  EXPECT_TRUE(second.thinking_replayed);
  const json::Value body = parse_json(second.body);
  EXPECT_EQ(
      body["messages"][1]["content"][0],
      parse_json(
          R"({"signature":"EqQBCgIYAhIM1gbcDa9GJwZA2b3h","thinking":"I should check the weather.","type":"thinking"})"));
  EXPECT_EQ(body["messages"][1]["content"][2]["type"], "tool_use");
  EXPECT_EQ(body["messages"][2]["content"][0]["tool_use_id"], "toolu_01T1x1fJ34qAmk2tNTrN7Up6");

  // Other instructions change the hash, so the thinking block is left out and the text moves up to
  // index 0. The rest of the turn is still sent.
  const RequestBuild changed = build_messages_request(next_request(reply_items(), "Be terse."));
  EXPECT_FALSE(changed.thinking_replayed);
  EXPECT_EQ(parse_json(changed.body)["messages"][1]["content"][0]["type"], "text");

  // The prompt is the same here, so it is the model alone that rules out replay.
  json::Value other_model = next_request(reply_items());
  other_model["model"] = "claude-other";
  EXPECT_FALSE(build_messages_request(other_model).thinking_replayed);
}

TEST_F(ThinkingReplay, FirstMismatchDropsEveryLaterBlock) {
  json::Value items = reply_items();
  // A second, correctly stamped thinking block later in the conversation...
  const RequestBuild second = build_messages_request(next_request(items));
  json::Value later = parse_json(R"({"type":"reasoning","summary":[]})");
  later["encrypted_content"] = encode_thinking_content(
      parse_json(R"({"signature":"s2","thinking":"t2","type":"thinking"})"), second.prompt_hash, model);
  // ...after a first block whose stamp no longer matches.
  std::string first = items[0]["encrypted_content"];
  // The block is unpacked from behind the 14-character prefix and packed again under a made-up
  // hash, so its content and model still fit and the hash is the one thing that doesn't.
  items[0]["encrypted_content"] = encode_thinking_content(parse_json(first.substr(14))["b"], 12345, model);
  json::Value request = next_request(items);
  request["input"].push_back(later);
  request["input"].push_back(parse_json(R"({"role":"user","content":"thanks"})"));

  const RequestBuild built = build_messages_request(request);
  EXPECT_FALSE(built.thinking_replayed);
  EXPECT_EQ(built.body.find("\"thinking\",\"type\""), std::string::npos);
  // The signature "s2" identifies the later block. Its absence shows that a valid stamp doesn't
  // help once an earlier block has been dropped, since the prompt in front of it is no longer the
  // one it was made for.
  EXPECT_EQ(built.body.find("\"s2\""), std::string::npos);
  // The turn that held only the dropped block is gone: two user turns meet.
  const json::Value messages = parse_json(built.body)["messages"];
  // The last two turns are the tool result and "thanks"; they stay separate messages and are not
  // merged into one.
  EXPECT_EQ(messages[messages.size() - 1]["role"], "user");
  EXPECT_EQ(messages[messages.size() - 2]["role"], "user");

  // The same later block with the first one intact is replayed too.
  json::Value intact = next_request(reply_items());
  // Counterpart to the check above: the only difference is the first block's stamp, so the loss of
  // "s2" there can't come from the later block itself.
  intact["input"].push_back(later);
  EXPECT_NE(build_messages_request(intact).body.find("\"s2\""), std::string::npos);
}

TEST(MessagesStream, ErrorEvents) {
  struct Case {
    std::string error;
    std::string code;
    std::string message;
  };
  // The error type picks the code, but the message is looked at first: a rate limit error whose
  // text says the prompt is too long is reported as context_length_exceeded. An unfamiliar kind of
  // failure such as api_error becomes server_error, and a missing message is filled with a fixed
  // sentence.
  const std::vector<Case> cases = {
      {R"({"type":"overloaded_error","message":"Overloaded"})", "server_is_overloaded", "Overloaded"},
      {R"({"type":"rate_limit_error","message":"slow down"})", "rate_limit_exceeded", "slow down"},
      {R"({"type":"api_error","message":"oops"})", "server_error", "oops"},
      {R"({"type":"rate_limit_error","message":"prompt is too long: 210000 tokens"})", "context_length_exceeded",
       "prompt is too long: 210000 tokens"},
      {R"({"type":"api_error"})", "server_error", "The service reported an error."},
  };
  for (const Case& c : cases) {
    const auto events = translate(events_text({R"({"type":"error","error":)" + c.error + "}"}));
    EXPECT_EQ(closing(events)["response"]["error"]["code"], c.code) << c.error;
    EXPECT_EQ(closing(events)["response"]["error"]["message"], c.message) << c.error;
  }

  // Mid-stream: the open message gets no done events, and nothing follows.
  const auto events = translate(fixture("messages_overloaded.sse"));
  EXPECT_EQ(types_of(events), (Types{"response.created", "response.in_progress", "response.output_item.added",
                                     "response.content_part.added", "response.output_text.delta", "response.failed"}));
}

// A character a server cuts between two events, at the byte level or
// between the halves of a UTF-16 pair, in a thinking block, a text block
// (its start's text too) or a tool's input: the live deltas, the final items
// and what the next request's hash reads hold the text as it was sent.
TEST(MessagesStream, ACharacterCutBetweenEventsComesOutWhole) {
  const std::string text = "s0\xF0\x9F\x98\x80 t0 \xE4\xB8\xAD";  // s0😀 t0 中
  for (const bool escaped : {false, true}) {
    // The same text is cut in two spellings: as raw UTF-8 bytes, and as escaped code units, where
    // the emoji is a surrogate pair that can be split in the middle.
    const std::vector<std::string> units = escaped ? testing::escaped_code_units(text) : testing::bytes_of(text);
    // Both ends are included, so one side of the cut is sometimes empty. The text is 13 bytes
    // long, which gives 14 byte cuts; of these, three fall inside the emoji and two inside the
    // last character.
    for (std::size_t cut = 0; cut <= units.size(); ++cut) {
      const std::string first = testing::joined(units, 0, cut), rest = testing::joined(units, cut, units.size());
      const std::string body = events_text({
          R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":")" + first + "\"}}",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":")" + rest + "\"}}",
          R"({"type":"content_block_stop","index":0})",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":")" + first + "\"}}",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":")" + rest + "\"}}",
          R"({"type":"content_block_stop","index":1})",
          R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t1","name":"f"}})",
          R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":")" + first +
              "\"}}",
          R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":")" + rest +
              "\"}}",
          R"({"type":"content_block_stop","index":2})",
          R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
          R"({"type":"message_stop"})",
      });
      const std::string where = (escaped ? "code unit " : "byte ") + std::to_string(cut);
      // Built here instead of through translate, because the hash has to be read from the
      // translator after the stream has ended.
      MessagesTranslator translator(std::string(model), 0);
      const auto events = feed(translator, body, 0);
      ASSERT_EQ(closing(events)["type"], "response.completed") << where;
      const json::Value& output = closing(events)["response"]["output"];
      EXPECT_EQ(output[0]["summary"][0]["text"], text) << where;
      EXPECT_EQ(output[1]["content"][0]["text"], text) << where;
      EXPECT_EQ(output[2]["arguments"], text) << where;
      // Deltas are added up by event type. An incomplete character has to be held back until its
      // rest arrives; sent early, it would leave a replacement character in the sum even if the
      // final item were right.
      std::map<std::string, std::string> live;
      for (const json::Value& event : events) {
        if (event.contains("delta")) live[event["type"].get<std::string>()] += event["delta"].get<std::string>();
      }
      EXPECT_EQ(live["response.reasoning_summary_text.delta"], text) << where;
      EXPECT_EQ(live["response.output_text.delta"], text) << where;
      EXPECT_EQ(live["response.function_call_arguments.delta"], text) << where;
      // The text block the next request replays hashes as the whole text.
      EXPECT_EQ(
          translator.prompt_hash(),
          hash_messages_block(hash_messages_block(0, MessagesRole::assistant, {{"text", text}, {"type", "text"}}),
                              MessagesRole::assistant,
                              {{"id", "t1"}, {"input", json::Value::object()}, {"name", "f"}, {"type", "tool_use"}}))
          << where;
    }
  }
}

TEST(MessagesStream, AnEventThatCantBeReadFailsTheReply) {
  MessagesTranslator translator(std::string(model), 0);
  // The third event's JSON breaks off, and a regular message_stop follows. The reply must still
  // end as failed: skipping the unreadable event would pass off a reply with a hole in it as
  // complete.
  const auto events = feed(translator,
                           events_text({R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})",
                                        R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})",
                                        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)",
                                        R"({"type":"message_stop"})"}),
                           0);
  EXPECT_EQ(closing(events)["type"], "response.failed");
  EXPECT_EQ(closing(events)["response"]["error"]["message"], kDamagedReplyMessage);
  // The unreadable text is kept for the caller to take. It is the event's data, without the
  // "data:" field name.
  const auto unread = translator.take_unread();
  ASSERT_TRUE(unread.has_value());
  EXPECT_EQ(unread->start, R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)");
}

TEST(MessagesStream, EndingsAndStopReasons) {
  const std::string start = R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})";
  const std::string text = R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"Hi"}})";

  // No message_stop arrives, so the end of input closes the reply as failed. The open message gets
  // no done event, because its text may be incomplete.
  auto cut = translate(events_text({start, text}));
  EXPECT_EQ(types_of(cut).back(), "response.failed");
  EXPECT_EQ(closing(cut)["response"]["error"]["message"], "The service ended its reply before finishing it.");
  const Types cut_types = types_of(cut);
  EXPECT_EQ(std::count(cut_types.begin(), cut_types.end(), "response.output_item.done"), 0);

  // Reaching the token limit is an incomplete reply, not a failed one, and keeps the text so far.
  // Usage comes from two events, 3 input tokens at the start and 9 output tokens near the end,
  // which makes 12.
  auto limit = translate(events_text(
      {start, text, R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":9}})",
       R"({"type":"message_stop"})"}));
  EXPECT_EQ(closing(limit)["type"], "response.incomplete");
  EXPECT_EQ(closing(limit)["response"]["output"][0]["content"][0]["text"], "Hi");  // open blocks close first
  EXPECT_EQ(closing(limit)["response"]["usage"]["total_tokens"], 12);

  // This stop reason ends as an error although the stream itself finished normally, with the same
  // code that an error event about an overlong prompt gets.
  auto overflow = translate(
      events_text({start, text, R"({"type":"message_delta","delta":{"stop_reason":"model_context_window_exceeded"}})",
                   R"({"type":"message_stop"})"}));
  EXPECT_EQ(
      closing(overflow)["response"]["error"],
      parse_json(
          R"({"code":"context_length_exceeded","message":"The conversation no longer fits in the model's context."})"));

  // A last event without its blank line still counts.
  auto unterminated = translate(events_text({start}) + "event: message_stop\ndata: {\"type\":\"message_stop\"}");
  EXPECT_EQ(closing(unterminated)["type"], "response.completed");
  // A ping produces no event of its own and doesn't count as an ending.
  EXPECT_EQ(types_of(translate(events_text({start, R"({"type":"ping"})"}))),
            (Types{"response.created", "response.in_progress", "response.failed"}));
}

TEST(MessagesStream, RedactedThinkingAndEmptyToolInput) {
  // The block with index 1 stops before the one with index 0, so the call comes first in the
  // output: items are ordered by when they finish. The thinking delta for the redacted block has
  // no effect; its data is carried unread and its summary stays empty. A call that gets no input
  // text ends with "{}", and its id is cleaned to "toolu_9_x".
  const auto events = translate(events_text(
      {R"({"type":"message_start","message":{"usage":{}}})",
       R"({"type":"content_block_start","index":0,"content_block":{"type":"redacted_thinking","data":"EmwKAhgB"}})",
       R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu.9 x","name":"f","input":{}}})",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"ignored"}})",
       R"({"type":"content_block_stop","index":1})", R"({"type":"content_block_stop","index":0})",
       R"({"type":"message_stop"})"}));
  const json::Value output = output_without_ids(events);
  ASSERT_EQ(output.size(), 2u);
  EXPECT_EQ(
      output[0],
      parse_json(R"({"arguments":"{}","call_id":"toolu_9_x","name":"f","status":"completed","type":"function_call"})"));
  EXPECT_EQ(output[1]["summary"], json::Value::array());
  EXPECT_EQ(parse_json(output[1]["encrypted_content"].get<std::string>().substr(14))["b"],
            parse_json(R"({"data":"EmwKAhgB","type":"redacted_thinking"})"));
}

TEST(MessagesStream, WholeReplyMatchesASingleDeltaStream) {
  // The server_tool_use block has no counterpart in the output and is skipped. The input's keys
  // are given as b, a on purpose: they are written sorted, which is the order the streamed version
  // below uses for its partial JSON.
  const json::Value reply = parse_json(R"({"type":"message","content":[
      {"type":"thinking","thinking":"hmm","signature":"sig"},
      {"type":"text","text":"Answer"},
      {"type":"tool_use","id":"t1","name":"f","input":{"b":1,"a":"x"}},
      {"type":"server_tool_use","id":"s1"}],
      "stop_reason":"end_turn","usage":{"input_tokens":5,"output_tokens":7}})");
  const auto whole = read_events(MessagesTranslator::translate_whole(std::string(model), 3, reply));

  // One delta per block reproduces what a whole reply is turned into. The hash 3 must be the same
  // on both sides, since it ends up in the thinking stamp and the items are compared with it.
  const auto streamed = translate(
      events_text(
          {R"({"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":7}}})",
           R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":"sig"}})",
           R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hmm"}})",
           R"({"type":"content_block_stop","index":0})",
           R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})",
           R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Answer"}})",
           R"({"type":"content_block_stop","index":1})",
           R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t1","name":"f"}})",
           R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"a\":\"x\",\"b\":1}"}})",
           R"({"type":"content_block_stop","index":2})",
           R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":5,"output_tokens":7}})",
           R"({"type":"message_stop"})"}),
      3);
  EXPECT_EQ(types_of(whole), types_of(streamed));
  EXPECT_EQ(output_without_ids(whole), output_without_ids(streamed));
  EXPECT_EQ(output_without_ids(whole)[2]["arguments"], R"({"a":"x","b":1})");

  // A reply without any fields still ends properly, with an empty output list.
  EXPECT_EQ(closing(read_events(MessagesTranslator::translate_whole("m", 0, parse_json("{}"))))["response"]["output"],
            json::Value::array());
}

TEST(MessagesStream, HashFollowsTheBuilder) {
  // Text and tool use blocks extend the hash exactly as the builder would.
  MessagesTranslator translator(std::string(model), 42);
  // The blocks are pushed without a message_start or an ending: the hash grows as each block
  // stops, so it can be read in the middle of a reply.
  translator.push(events_text(
      {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}})",
       R"({"type":"content_block_stop","index":0})",
       R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"a.b","name":"f"}})",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"[1]"}})",
       R"({"type":"content_block_stop","index":1})"}));
  std::uint64_t expected =
      hash_messages_block(42, MessagesRole::assistant, parse_json(R"({"text":"ok","type":"text"})"));
  // The expected block is what the builder would send, not what was streamed: the id "a.b" is
  // cleaned to "a_b" and the input "[1]", being no object, becomes {}. If the translator hashed
  // the raw values, the next request's hash would differ and later thinking blocks would be
  // dropped.
  expected = hash_messages_block(expected, MessagesRole::assistant,
                                 parse_json(R"({"id":"a_b","input":{},"name":"f","type":"tool_use"})"));
  EXPECT_EQ(translator.prompt_hash(), expected);
  // A default string_view has a null pointer and must hash like an empty literal.
  EXPECT_EQ(hash_piece(prompt_hash_basis, ""), hash_piece(prompt_hash_basis, std::string_view()));
  // Where one piece ends and the next begins is part of the hash. "ab" then "" and "a" then "b"
  // join to the same bytes, yet must differ, or text moved from one field to its neighbour would
  // go unnoticed.
  EXPECT_NE(hash_piece(hash_piece(prompt_hash_basis, "ab"), ""), hash_piece(hash_piece(prompt_hash_basis, "a"), "b"));
}

}  // namespace messages_stream_test
}  // namespace zqv::shim
