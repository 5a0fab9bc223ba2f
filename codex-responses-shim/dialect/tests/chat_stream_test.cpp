/*
 * Feeds ChatTranslator with chat-completions replies and checks the response events it writes.
 * Most tests frame chunks with sse, run them through translate and then look at the event types,
 * the final output items or the closing event. The translator is entered in three ways that must
 * agree: bytes through push and finish, parsed chunks through on_chunk, and a complete reply
 * through translate_whole. The cases cover framing, choice of text, call matching, usage, errors,
 * damaged chunks and characters cut between chunks.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/tests/stream_util.hpp"

namespace zqv::shim {
namespace {

using testing::closing;
using testing::feed;
using testing::fixture;
using testing::output_without_ids;
using testing::parse_json;
using testing::read_events;
using testing::reasoning_text_and_tool_call_types;
using testing::types_of;
using Types = std::vector<std::string>;

// Feeds the upstream body in pieces of `piece` bytes, then ends it.
std::vector<json::Value> translate(std::string_view body, std::size_t piece = 0, std::string model = "model-x") {
  // A new translator for each body, so no open item or id carries over. Tests that need the unread
  // piece or the raw event text make their own translator instead.
  ChatTranslator translator(std::move(model));
  return feed(translator, body, piece);
}

// Frames each text as one event with a single data line. The text goes in as it is, so it must
// hold no real line feed; "[DONE]" is passed like any other text and is not added here.
std::string sse(std::initializer_list<std::string_view> datas) {
  std::string out;
  for (std::string_view data : datas) {
    out += "data: ";
    out += data;
    out += "\n\n";
  }
  return out;
}

TEST(ChatStream, LlamaServerReasoningTextAndToolCall) {
  const std::string body = fixture("chat_llama_reasoning_tool.sse");
  const auto events = translate(body);
  EXPECT_EQ(types_of(events), reasoning_text_and_tool_call_types());
  // Item ids are left out of the comparison, but "call_id" stays, because the agent pairs its
  // answers by it.
  EXPECT_EQ(output_without_ids(events), parse_json(R"([
      {"summary":[{"text":"The user wants the file list.","type":"summary_text"}],"type":"reasoning"},
      {"content":[{"annotations":[],"text":"Listing files.","type":"output_text"}],"role":"assistant","status":"completed","type":"message"},
      {"arguments":"{\"cmd\":\"ls -la\"}","call_id":"Xk2mV9pQ","name":"exec_command","status":"completed","type":"function_call"}])"));
  // The total is the sum of both counts, 812 + 31 = 843, and the two detail objects are present
  // even where their count is 0.
  EXPECT_EQ(closing(events)["response"]["usage"],
            parse_json(R"({"input_tokens":812,"input_tokens_details":{"cached_tokens":0},
      "output_tokens":31,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":843})"));

  // Any cut of the body, even inside the separator, gives the same stream.
  for (std::size_t piece : {1u, 7u, 64u}) {
    // Pieces of one byte split each separator over two pushes, so an event may only be recognised
    // once the second line feed has arrived. Nothing may depend on where a push ends.
    const auto cut = translate(body, piece);
    EXPECT_EQ(types_of(cut), types_of(events)) << piece;
    EXPECT_EQ(output_without_ids(cut), output_without_ids(events)) << piece;
  }
}

TEST(ChatStream, ParallelCallsKeepTheirOwnArguments) {
  // Pieces of 5 bytes also cut through keys and argument texts. Had a fragment gone to the wrong
  // call, one "arguments" text would have gained what the other lost.
  const auto events = translate(fixture("chat_openai_parallel.sse"), 5);
  EXPECT_EQ(output_without_ids(events), parse_json(R"([
      {"arguments":"{\"path\":\"a.txt\"}","call_id":"call_a1","name":"read_file","status":"completed","type":"function_call"},
      {"arguments":"{\"text\":\"ping\"}","call_id":"call_b2","name":"mcp__web__echo","status":"completed","type":"function_call"}])"));
  const json::Value& usage = closing(events)["response"]["usage"];
  EXPECT_EQ(usage["input_tokens_details"]["cached_tokens"], 1024);
  EXPECT_EQ(usage["output_tokens_details"]["reasoning_tokens"], 12);
}

TEST(ChatStream, ThoughtSignaturesRoundTripThroughTheAgent) {
  // The model name matters here: it is written into the carrier item and compared again when the
  // next request is built.
  const auto events = translate(fixture("chat_gemini_signatures.sse"), 0, "gemini-2.5-flash");
  const json::Value output = closing(events)["response"]["output"];
  // Two calls and, after them, a reasoning item with an empty summary that exists only to carry
  // the signatures. The assertion stops the test before the indexing below.
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[0]["call_id"], "function-call-1_a");
  EXPECT_EQ(output[1]["call_id"], "function-call-2_b");
  const std::string carried = output[2]["encrypted_content"];
  EXPECT_EQ(output[2]["summary"], json::Value::array());
  // The exact text is pinned because build_chat_request reads it back: a prefix, then JSON with
  // the model under "m" and the signatures by call id under "s". The ids are those the agent sees,
  // so they match the calls it returns.
  EXPECT_EQ(
      carried,
      R"(zqv:chat:{"m":"gemini-2.5-flash","s":{"function-call-1_a":"CiQB0e2Kb1","function-call-2_b":"CiQB0e2Kb2"}})");

  // The agent sends the items back; the next request replays the signatures.
  json::Value request = {{"model", "gemini-2.5-flash"}, {"input", output}};
  // The output goes back unchanged under the same model. Another model name would leave both calls
  // without their signatures.
  const json::Value body = parse_json(build_chat_request(request).body);
  const json::Value& calls = body["messages"][0]["tool_calls"];
  EXPECT_EQ(calls[0]["extra_content"]["google"]["thought_signature"], "CiQB0e2Kb1");
  EXPECT_EQ(calls[1]["extra_content"]["google"]["thought_signature"], "CiQB0e2Kb2");

  // The counterpart: a reply without signatures gets no carrier item, so it keeps just its
  // reasoning, message and call.
  EXPECT_EQ(closing(translate(fixture("chat_llama_reasoning_tool.sse")))["response"]["output"].size(), 3u);
}

TEST(ChatStream, DeltaSelection) {
  // "reasoning_content" wins even when empty; reasoning after the answer is dropped.
  auto events = translate(sse({R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"hidden"}}]})",
                               R"({"choices":[{"delta":{"content":"A"}}]})", "[DONE]"}));
  // The empty "reasoning_content" hides "reasoning" and opens no item itself, so the message is
  // all that is left.
  EXPECT_EQ(output_without_ids(events).size(), 1u);
  EXPECT_EQ(output_without_ids(events)[0]["type"], "message");
  events = translate(sse({R"({"choices":[{"delta":{"reasoning":"R"}}]})", R"({"choices":[{"delta":{"content":"A"}}]})",
                          R"({"choices":[{"delta":{"reasoning":"late"}}]})", "[DONE]"}));
  // Two items, not three: "late" arrives once the answer has begun and must not open a second
  // reasoning item.
  ASSERT_EQ(output_without_ids(events).size(), 2u);
  EXPECT_EQ(output_without_ids(events)[0]["summary"][0]["text"], "R");

  // Answer text after tool calls opens a new message after the calls.
  events = translate(sse({R"({"choices":[{"delta":{"content":"A"}}]})",
                          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"f"}}]}}]})",
                          R"({"choices":[{"delta":{"content":"B"}}]})", " [DONE] ",
                          R"({"choices":[{"delta":{"content":"ignored"}}]})"}));
  const json::Value output = output_without_ids(events);
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[0]["content"][0]["text"], "A");
  // The call never received any arguments; it closes with "{}" so that the agent can still parse
  // them.
  EXPECT_EQ(output[1]["arguments"], "{}");
  EXPECT_EQ(output[2]["content"][0]["text"], "B");
  // The end marker counts despite the spaces around it, and the chunk after it adds nothing to the
  // output.
  EXPECT_EQ(closing(events)["type"], "response.completed");
}

TEST(ChatStream, CallMatching) {
  // Neither index nor id: continue the last call; the first one gets a fresh id.
  auto events =
      translate(sse({R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"f","arguments":"{\"a\""}}]}}]})",
                     R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":":1}"}}]}}]})",
                     R"({"choices":[{"finish_reason":"tool_calls"}]})"}));
  json::Value output = output_without_ids(events);
  ASSERT_EQ(output.size(), 1u);
  // The server sent no id, so one is made up. Its tail changes from run to run, hence the check of
  // the prefix only.
  EXPECT_TRUE(output[0]["call_id"].get<std::string>().starts_with("call_"));
  // The second delta has no index or id and continues the open call: {"a" and :1} join to {"a":1}.
  EXPECT_EQ(output[0]["arguments"], R"({"a":1})");
  EXPECT_EQ(closing(events)["type"], "response.completed");  // a finish reason without [DONE]

  // An id repeated on every delta without an index matches after sanitizing.
  events = translate(
      sse({R"({"choices":[{"delta":{"tool_calls":[{"id":"t.1","function":{"name":"f","arguments":"{"}}]}}]})",
           R"({"choices":[{"delta":{"tool_calls":[{"id":"t.1","function":{"name":"ignored","arguments":"}"}}]}}]})",
           "[DONE]"}));
  output = output_without_ids(events);
  ASSERT_EQ(output.size(), 1u);
  // "t.1" is stored as "t_1", so the id of the second delta must be sanitized before it is
  // compared; otherwise a second call would open. The name from the first delta stays, and both
  // halves of the arguments join to "{}".
  EXPECT_EQ(output[0],
            parse_json(R"({"arguments":"{}","call_id":"t_1","name":"f","status":"completed","type":"function_call"})"));
}

TEST(ChatStream, UsageAndFinishReasons) {
  auto events = translate(sse(
      {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"length"}],"usage":{"prompt_tokens":5,"completion_tokens":5}})",
       R"({"choices":[],"usage":{"prompt_tokens":-1,"completion_tokens":2.5,"prompt_tokens_details":{"cached_tokens":"3"}}})",
       "[DONE]"}));
  // Finish reason "length" means the output cap was hit, so the reply closes as incomplete,
  // neither completed nor failed.
  EXPECT_EQ(closing(events)["type"], "response.incomplete");
  // The first usage would have given 5 + 5 = 10. The second replaces it as a whole, and as -1 and
  // 2.5 are not counts, the sum is 0.
  EXPECT_EQ(closing(events)["response"]["usage"]["total_tokens"], 0);  // the later usage wins, bad counts are 0

  events = translate(sse({R"({"choices":[{"delta":{"content":"partial"}}]})"}));
  // Neither a finish reason nor "[DONE]" arrived, so the reply counts as cut short although it has
  // text.
  EXPECT_EQ(types_of(events).back(), "response.failed");
  EXPECT_EQ(closing(events)["response"]["error"],
            parse_json(R"({"code":"server_error","message":"The service ended its reply before finishing it."})"));

  // Even an empty body yields the two opening events, so the failure belongs to a response that
  // was announced.
  EXPECT_EQ(types_of(translate("")), (Types{"response.created", "response.in_progress", "response.failed"}));
  // The end marker alone is enough for a completed reply, with an empty output list.
  events = translate("data: [DONE]\n\n");
  EXPECT_EQ(types_of(events), (Types{"response.created", "response.in_progress", "response.completed"}));
  EXPECT_EQ(closing(events)["response"]["output"], json::Value::array());
  // No blank line follows, so the event is still in the buffer when the stream ends; finish has to
  // read that rest or the reply would look cut short.
  EXPECT_EQ(closing(translate("data: [DONE]"))["type"], "response.completed");  // an unterminated last event
  EXPECT_EQ(closing(translate(": keep-alive\n\ndata: [DONE]\n\n"))["type"], "response.completed");
  // Data that isn't a chunk leaves the reply short of what the server sent.
  EXPECT_EQ(closing(translate(": keep-alive\n\ndata: not json\n\ndata: [DONE]\n\n"))["response"]["error"]["message"],
            kDamagedReplyMessage);
}

TEST(ChatStream, ErrorChunks) {
  struct Case {
    std::string chunk;
    std::string code;
    std::string message;
  };
  // The first error has no code, so the overflow is recognised from the wording of its message.
  // The other two have no "message" member and get the standard text; the bare text "boom" is not
  // passed on.
  const std::vector<Case> cases = {
      {R"({"error":{"message":"prompt is too long: 40000 tokens > 32768"}})", "context_length_exceeded",
       "prompt is too long: 40000 tokens > 32768"},
      {R"({"error":{"code":500}})", "server_error", "The service reported an error."},
      {R"({"error":"boom"})", "server_error", "The service reported an error."},
  };
  for (const Case& c : cases) {
    // The error sits between good text and "[DONE]". The end marker must not turn the failure back
    // into a completed reply.
    const auto events = translate(sse({R"({"choices":[{"delta":{"content":"x"}}]})", c.chunk, "[DONE]"}));
    EXPECT_EQ(closing(events)["type"], "response.failed") << c.chunk;
    EXPECT_EQ(closing(events)["response"]["error"]["code"], c.code) << c.chunk;
    EXPECT_EQ(closing(events)["response"]["error"]["message"], c.message) << c.chunk;
  }
  // Some servers send "error" in ordinary chunks as well; null there means no error.
  const auto ordinary = translate(sse({R"({"error":null,"choices":[{"delta":{"content":"x"}}]})", "[DONE]"}));
  EXPECT_EQ(closing(ordinary)["type"], "response.completed");
}

// Common delta chunks are read without a tree; whatever they hold, the
// reply must be the very text the full reading gives.
TEST(ChatStream, ChunksReadWithoutATreeTranslateAsTheFullReadingDoes) {
  using Chunks = std::vector<std::string>;
  // Members that precede "choices" in the built chunks, so the skim has to pass over texts and a
  // number before it reaches the delta.
  const std::string head = R"("id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1, "model": "m", )";
  // The second argument lands inside the choice, right after the delta, so it must begin with a
  // comma, as in , "finish_reason": "stop".
  auto chunk = [&](std::string_view delta, std::string_view choice_rest = "") {
    return "{" + head + R"("choices": [{"index": 0, "delta": )" + std::string(delta) + std::string(choice_rest) + "}]}";
  };
  // Only agreement is checked, so no expected text is given here. Several replies end without a
  // finish reason, which makes the failed ending part of the comparison too.
  const std::vector<Chunks> replies = {
      // The common shapes.
      {chunk(R"({"role": "assistant", "content": null})"), chunk(R"({"reasoning_content": "Let me"})"),
       chunk(R"({"reasoning_content": " think."})"), chunk(R"({"content": "Hel"})"), chunk(R"({"content": "lo"})"),
       chunk("{}", R"(, "finish_reason": "stop")")},
      {chunk(R"({"content": "quoted \"x\", a\\b \n caf\u00e9 \u4e2d"})"), chunk(R"({"content": ""})"),
       chunk(R"({"content":"x"})", R"(,"finish_reason":"length","logprobs":null)")},
      {R"({"choices":[{"delta":{"reasoning":"R"}}]})",
       R"({"choices":[{"delta":{"reasoning_content":null,"reasoning":"no"}}]})",
       R"({"choices":[{"delta":{"content":"A"}}]})", R"({"choices":[{"delta":{"reasoning":"late"}}]})"},
      {" \t{ \"choices\" : [ { \"delta\" : { \"content\" : \"spaced\" } , \"finish_reason\" : null } ] }\r\n",
       R"({"x":{"nested":[1,{"a":"b"}]},"choices":[{"extra":[true,false,null],"delta":{"content":"1","other":{"k":-2.5e3}}}]})"},
      // Long texts, which the events lend rather than copy.
      {chunk(R"({"content": ")" + std::string(5000, 'p') + R"("})"),
       chunk(R"({"content": ")" + std::string(5000, 'q') + R"(\"\u00e9\n"})"),
       chunk("{}", R"(, "finish_reason": "stop")")},
      // Shapes read in full: the skim must step aside without changing them.
      {chunk(R"({"content": "x"})"),
       chunk(R"({"tool_calls": [{"index": 0, "id": "c", "function": {"name": "f", "arguments": "{}"}}]})"),
       chunk(R"({"content": "after"})", R"(, "finish_reason": "tool_calls")")},
      {chunk(R"({"content": "x"})", R"(, "finish_reason": "stop")"),
       R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2}})",
       R"({"choices":[{"delta":{"content":"u"}}],"usage":{"prompt_tokens":4}})"},
      {R"({"choices":[{"delta":{"content":"x"}}],"error":null})",
       R"({"choices":[{"delta":{"content":"y"}}],"error":{"message":"boom"}})"},
      // An "error" of any kind but null fails the reply, however plain.
      {R"({"choices":[{"delta":{"content":"partial"}}],"error":"quota exceeded"})",
       chunk("{}", R"(, "finish_reason": "stop")")},
      {R"({"error":true,"choices":[{"delta":{"content":"t"}}]})", chunk("{}", R"(, "finish_reason": "stop")")},
      {R"({"error":false,"choices":[{"delta":{"content":"f"}}]})", chunk("{}", R"(, "finish_reason": "stop")")},
      {R"({"choices":[{"delta":{"content":"n"}}],"error":429})", chunk("{}", R"(, "finish_reason": "stop")")},
      {R"({"choices":[{"delta":{"content":"e"}}],"error":""})", chunk("{}", R"(, "finish_reason": "stop")")},
      {R"({"choices":[{"message":{"content":"whole"}}]})",
       R"({"choices":[{"delta":"text","message":{"content":"m"}}]})",
       R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", R"({"choices":[1]})",
       R"({"choices":{"delta":{"content":"c"}}})"},
      // Given twice (the last wins), escaped keys, texts of other kinds.
      {R"({"choices":[{"delta":{"content":"first","content":"second"}}]})",
       R"({"choices":[{"delta":{"con\u0074ent":"esc"}}]})",
       R"({"choices":[{"delta":{"content":7,"reasoning_content":["r"]},"finish_reason":3}]})",
       R"({"choices":[{"delta":{"content":"d"}}],"choices":[{"delta":{"content":"e"}}]})"},
      // Members passed over that the skim leaves to the parser.
      {R"({"id":"a\"b","created":1.5,"choices":[{"index":1e3,"delta":{"content":"x","role":"\u0061"}}]})",
       R"({"created":-0,"n":12345678901234567890,"choices":[{"delta":{"content":"y"},"logprobs":{"content":[]}}]})",
       R"({"created":1e999,"choices":[{"delta":{"content":"z"}}]})"},
  };
  // Not JSON, however close: each of these fails the reply there.
  std::vector<Chunks> broken = replies;
  // Most of these contain a delta that looks fine on its own. A skim that stopped after reading
  // the text would accept them and miss the error further along or in a member it passed over.
  for (const std::string_view bad :
       {R"({"choices":[{"delta":{"content":"x"}}]}x)", R"({"created":01,"choices":[{"delta":{"content":"x"}}]})",
        R"({"created":tru,"choices":[{"delta":{"content":"x"}}]})", R"({"choices":[{"delta":{"content":"x"}}],})",
        "{\"choices\":[{\"delta\":{\"content\":\"a\tb\"}}]}", R"({"choices":[{"delta":{"content":"\q"}}]})",
        R"({"choices":[{"delta":{"content":"x"}]}})", R"({"choices":[{"delta":{"content":"x"}}]])",
        R"({"choices":[{"delta":{"content":"x"},"finish_reason":nul}]})",
        R"({"id":"\ud800","choices":[{"delta":{"content":"x"}}]})",
        R"({"choices":[{"delta":{"reasoning_content":"r","reasoning":"\q","content":"x"}}]})",
        R"({"choices":[{"delta":{"content":"a\ud83db"}}]})", R"({"choices":[{"delta":{"content":"\ud83d\ud83d"}}]})",
        R"({"created":1nullx,"choices":[{"delta":{"content":"x"}}]})",
        R"({"created":-,"choices":[{"delta":{"content":"x"}}]})"}) {
    // The bad chunk stands between two good ones, so the comparison also covers what happens to
    // text already sent and to a chunk that follows the damage.
    broken.push_back(
        {chunk(R"({"content": "before"})"), std::string(bad), R"({"choices":[{"delta":{"content":"ok"}}]})"});
  }
  // Ids and the creation time differ between two translators, so both are masked: msg_1a2b becomes
  // msg_ID, and a created_at member becomes just _ID because its alternative has no group 1.
  // Static, as building a regex is slow.
  static const std::regex ids("(resp|msg|rs|fc|call)_[0-9a-f]+|\"created_at\":[0-9]+");
  // This list began as a copy of the good replies, so the loop runs them as well as the damaged
  // ones.
  for (const Chunks& reply : broken) {
    std::string body;
    ChatTranslator full("m");
    for (const std::string& data : reply) {
      body += "data: " + data + "\n\n";
      // The reference side: it skips the byte stream and hands over parsed chunks. A chunk that
      // fails to parse goes in with the parser's own message, as an unread piece.
      if (auto parsed = read_event_data(data, chat_streamed_members)) {
        full.on_chunk(*parsed);
      } else {
        full.on_unread(data, parsed.error().message());
      }
    }
    ChatTranslator skimmed("m");
    // What push returns has been taken out of the translator, so the output of finish must be
    // appended to it. The reference side took nothing before, and its finish returns the whole
    // text.
    std::string got = skimmed.push(body);
    got += skimmed.finish();
    EXPECT_EQ(std::regex_replace(got, ids, "$1_ID"), std::regex_replace(full.finish(), ids, "$1_ID")) << body;
  }
}

// A character a server cuts between two chunks, at the byte level or
// between the halves of a UTF-16 pair, anywhere in a reasoning, a message or
// a call's arguments, in chunks the skim reads or the full reading: the
// live deltas and the final items hold the text as it was sent.
TEST(ChatStream, ACharacterCutBetweenChunksComesOutWhole) {
  // The text takes 21 bytes in UTF-8 and 13 code units in UTF-16, mixing characters of one, three
  // and four bytes. The flag at the end is two characters, so a cut in its middle may also fall
  // between whole characters.
  const std::string text = "s0\xF0\x9F\x98\x80 t0 \xE4\xB8\xAD\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7";  // s0😀 t0 中🇰🇷
  // The "logprobs" object doesn't touch the text; it is there to move the chunk from the skim to
  // the full reading, so both paths meet the same cuts.
  auto chunk = [](std::string_view delta, bool full) {
    return "{\"choices\":[{\"index\":0,\"delta\":" + std::string(delta) + (full ? ",\"logprobs\":{}" : "") +
           ",\"finish_reason\":null}]}";
  };
  for (const bool escaped : {false, true}) {
    const std::vector<std::string> units = escaped ? testing::escaped_code_units(text) : testing::bytes_of(text);
    // Both ends are included, so at the first and last cut one of the two chunks carries an empty
    // text.
    for (std::size_t cut = 0; cut <= units.size(); ++cut) {
      for (const bool full : {false, true}) {
        const std::string first = testing::joined(units, 0, cut), rest = testing::joined(units, cut, units.size());
        // The same two halves go through three kinds of text in turn. In each pair the second half
        // comes directly after the first, so a held-back character has to be joined within its own
        // text and must not spill into the next item.
        const std::string body = sse({
            chunk(R"({"reasoning_content":")" + first + "\"}", full),
            chunk(R"({"reasoning_content":")" + rest + "\"}", full),
            chunk(R"({"content":")" + first + "\"}", full),
            chunk(R"({"content":")" + rest + "\"}", full),
            chunk(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":")" + first + "\"}}]}",
                  full),
            chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":")" + rest + "\"}}]}", full),
            R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})",
            "[DONE]",
        });
        const std::string where = (escaped ? "code unit " : "byte ") + std::to_string(cut) + (full ? " (full)" : "");
        const auto events = translate(body);
        // Asserted, because the lines below index three output items that a failed reply may not
        // have.
        ASSERT_EQ(closing(events)["type"], "response.completed") << where;
        const json::Value& output = closing(events)["response"]["output"];
        EXPECT_EQ(output[0]["summary"][0]["text"], text) << where;
        EXPECT_EQ(output[1]["content"][0]["text"], text) << where;
        EXPECT_EQ(output[2]["arguments"], text) << where;
        // Deltas are summed by event type and compared with the sent text on their own: final
        // items could be right while a live delta had already shown a broken character.
        std::map<std::string, std::string> live;
        for (const json::Value& event : events) {
          if (event.contains("delta")) live[event["type"].get<std::string>()] += event["delta"].get<std::string>();
        }
        EXPECT_EQ(live["response.reasoning_summary_text.delta"], text) << where;
        EXPECT_EQ(live["response.output_text.delta"], text) << where;
        EXPECT_EQ(live["response.function_call_arguments.delta"], text) << where;
      }
    }
  }
  // A half that never meets its other half is no character: U+FFFD.
  const auto lone = translate(sse({chunk(R"({"content":"a\ud83d"})", false), chunk(R"({"content":"b"})", false),
                                   chunk(R"({"content":"c\ud83d"})", false), "[DONE]"}));
  // The first half is given up when "b" arrives, the last one when the reply ends, giving a,
  // U+FFFD, b, c, U+FFFD. The literal is split because b and c are hex digits and would otherwise
  // be read as part of the \xBD escape.
  EXPECT_EQ(output_without_ids(lone)[0]["content"][0]["text"],
            "a\xEF\xBF\xBD"
            "bc\xEF\xBF\xBD");
}

// A byte that isn't UTF-8 inside a text is no cut character: it reads as
// U+FFFD, as it always did, and the reply goes on.
TEST(ChatStream, AByteThatIsntUtf8InsideATextIsAReplacementCharacter) {
  // 0xE9 would begin a three-byte character, but a space follows within the same text, so no later
  // chunk can complete it. It yields a single U+FFFD.
  const auto events = translate(sse({"{\"choices\":[{\"delta\":{\"content\":\"caf\xE9 ok\"}}]}", "[DONE]"}));
  EXPECT_EQ(closing(events)["type"], "response.completed");
  EXPECT_EQ(output_without_ids(events)[0]["content"][0]["text"], "caf\xEF\xBF\xBD ok");
}

// A chunk that can't be read fails the reply, which is not what the server
// sent without it, and is kept for the log.
TEST(ChatStream, AChunkThatCantBeReadFailsTheReply) {
  ChatTranslator translator("m");
  // In the second chunk "!" follows the high surrogate, so the half is not at the end of the text
  // and can't be held for the next chunk: the JSON itself is invalid.
  std::string out = translator.push(
      sse({R"({"choices":[{"delta":{"content":"Hel"}}]})", R"({"choices":[{"delta":{"content":"lo \ud83d!"}}]})",
           R"({"choices":[{"delta":{"content":"after"}}]})", "[DONE]"}));
  out += translator.finish();
  const auto events = read_events(out);
  // The good chunk and the end marker after the damage don't rescue the reply.
  EXPECT_EQ(closing(events)["type"], "response.failed");
  EXPECT_EQ(closing(events)["response"]["error"]["message"], kDamagedReplyMessage);
  const auto unread = translator.take_unread();
  ASSERT_TRUE(unread.has_value());
  // The piece is quoted as it came, escapes included. It is far below the 1024 bytes kept for the
  // log, so all of it is there.
  EXPECT_EQ(unread->start, R"({"choices":[{"delta":{"content":"lo \ud83d!"}}]})");
  // Only the beginning is compared. These words come from the JSON parser, so a change of its
  // messages would show up here.
  EXPECT_TRUE(unread->why.starts_with("unexpected end of hex escape")) << unread->why;
  // Taking the piece empties it, so it can't be logged twice.
  EXPECT_FALSE(translator.take_unread().has_value());
  // An event without data, or with blank data, carries no chunk: no failure.
  const auto blank = translate("data:\n\ndata:  \n\n" + sse({R"({"choices":[{"delta":{"content":"x"}}]})", "[DONE]"}));
  EXPECT_EQ(closing(blank)["type"], "response.completed");
}

TEST(ChatStream, WholeReplyMatchesTheStream) {
  // The second call has neither id nor index and no name: it continues "c1", just as such a delta
  // would in a stream.
  const json::Value reply = parse_json(R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,
      "message":{"role":"assistant","content":"Done.","tool_calls":[
        {"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\":"}},
        {"type":"function","function":{"arguments":"1}"}},
        {"id":"c2","type":"function","function":{"name":"g","arguments":"{}"}}]},
      "finish_reason":"tool_calls"}],"usage":{"prompt_tokens":9,"completion_tokens":4}})");
  const auto whole = read_events(ChatTranslator::translate_whole("m", reply));
  // The same complete reply is sent as a single chunk, so "message" has to be read where a stream
  // normally has "delta".
  const auto streamed = translate(sse({json::to_compact(reply), "[DONE]"}));
  EXPECT_EQ(types_of(whole), types_of(streamed));
  EXPECT_EQ(output_without_ids(whole), output_without_ids(streamed));
  const json::Value output = output_without_ids(whole);
  ASSERT_EQ(output.size(), 3u);
  // The halves {"a": and 1} were joined, which is why the output has three items (message, "c1",
  // "c2") and not four.
  EXPECT_EQ(output[1]["arguments"], R"({"a":1})");
  EXPECT_EQ(output[2]["call_id"], "c2");

  const auto failed = read_events(ChatTranslator::translate_whole("m", parse_json(R"({"error":{"message":"bad"}})")));
  // A reply that is only an error still gets its opening events, the same frame as a failed
  // stream.
  EXPECT_EQ(types_of(failed), (Types{"response.created", "response.in_progress", "response.failed"}));
}

}  // namespace
}  // namespace zqv::shim
