/*
 * Tests ResponsesPassthrough, which takes a stream of Responses events in pieces of any size,
 * repairs what the agent couldn't use and hands on the rest as it came. Pieces arrive as borrowed
 * text, as strings given up, or as WrittenEvents from a translator, and the tests require the same
 * output from each way. The object keeps state between pushes: an unfinished event, the sequence
 * count, open items and whether the reply has ended. flush_remainder gives out what is still held
 * once the input stops. The take_ methods hand over figures and errors read on the way, so a
 * second call without new input finds nothing.
 */
#include "codex-responses-shim/dialect/passthrough.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/detail/event_outline.hpp"
#include "codex-responses-shim/dialect/messages.hpp"
#include "codex-responses-shim/dialect/tests/stream_util.hpp"

namespace zqv::shim {
namespace {

using testing::parse_json;
using testing::read_events;
using testing::types_of;
using Types = std::vector<std::string>;

// Turns each of the seven repairs off by position, so a test can see what happens regardless of
// them. RepairSwitches{} in other tests gives the defaults, under which the repairs tested here
// are active.
RepairSwitches all_off() { return RepairSwitches{false, false, false, false, false, false, false}; }

// Builds one event in the form the passthrough writes: an event line, a single data line, LF line
// ends and a closing blank line.
std::string event(std::string_view type, std::string_view data) {
  return "event: " + std::string(type) + "\ndata: " + std::string(data) + "\n\n";
}

TEST(Passthrough, CutsEventsAtAnyByte) {
  // Mixes CRLF and LF line ends, a comment and an event whose data is split over two lines. The
  // output uses LF throughout, and the split data comes out as one compact line.
  const std::string body =
      "event: response.created\r\ndata: {\"type\":\"response.created\"}\r\n\r\n"
      ": keep-alive\n\n"
      "data: {\ndata: \"type\":\"x\"}\n\n";
  const std::string expected =
      "event: response.created\ndata: {\"type\":\"response.created\"}\n\n"
      ": keep-alive\n\n"
      "data: {\"type\":\"x\"}\n\n";
  // With every piece size from one byte up, cuts fall inside CRLF pairs, between the two line ends
  // that close an event, and inside keys. None of them may change the output.
  for (std::size_t piece = 1; piece <= body.size(); ++piece) {
    ResponsesPassthrough pass({}, all_off());
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += piece) out += pass.push(std::string_view(body).substr(at, piece));
    EXPECT_EQ(out, expected) << piece;
    // The body ends with a complete event, so nothing may be left waiting.
    EXPECT_EQ(pass.buffer(), "");
  }
}

TEST(Passthrough, PiecesGivenUpComeOutAsPiecesLentDo) {
  // Pieces the caller gives up come back uncopied while their events pass
  // as they came; the text must be the same whichever way they came.
  ToolNameTable table;
  // Flattening registers the name in the table, so the passthrough can later turn the flat name
  // back into its namespace and tool.
  const std::string echo = table.flatten("mcp__web", "echo");
  ChatTranslator translator("qwen3");
  // A real translator's output serves as the first body. It holds plain text events as well as a
  // tool call that must be rewritten, so both routes occur in one stream.
  const std::string from_chat =
      translator.push(
          "data: {\"choices\":[{\"delta\":{\"content\":\"Hello\"}}]}\n\n"
          "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"" +
          echo +
          "\",\"arguments\":\"{}\"}}]}}]}\n\n"
          "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n\n") +
      translator.finish();
  // Each after an event that passes as it came, so that it is the one to
  // decide whether the piece can still be handed back.
  const std::string plain = event(
      "response.output_text.delta",
      R"({"content_index":0,"delta":"x","item_id":"m","output_index":0,"sequence_number":0,"type":"response.output_text.delta"})");
  std::vector<std::string> bodies = {from_chat};
  for (const std::string& tricky : {
           // Needs its sequence number.
           event("response.output_text.delta",
                 R"({"type":"response.output_text.delta","item_id":"m","output_index":0,"delta":"a"})"),
           // Rewritten whole, to the same text.
           event("response.output_item.added",
                 R"({"item":{"id":"n","type":"message"},"output_index":1,"sequence_number":1,)"
                 R"("type":"response.output_item.added"})"),
           // Rewritten whole, to the same length but in another order.
           event("response.output_item.added",
                 R"({"type":"response.output_item.added","sequence_number":1,"output_index":1,)"
                 R"("item":{"type":"message","id":"n"}})"),
           // Ends in a blank line of carriage returns.
           std::string("data: {\"content_index\":0,\"delta\":\"c\",\"item_id\":\"m\",\"output_index\":0,"
                       "\"sequence_number\":1,\"type\":\"response.output_text.delta\"}\r\n\r\n"),
           std::string(": keep-alive\n\n"),
           // Ends the reply (named by its response's id): what follows is dropped.
           event("response.created", R"({"response":{"id":"resp_1"},"sequence_number":1,"type":"response.created"})") +
               "data: {\"error\":{\"message\":\"stopped\"}}\n\n",
       }) {
    // The second plain event shows that the object still works normally after the tricky one, or
    // that it stays silent if the reply has ended.
    bodies.push_back(plain + tricky + plain);
  }
  for (const std::string& body : bodies) {
    // Small pieces split single events, larger ones can hold the end of one and the start of the
    // next, and the last size gives the whole body at once.
    for (const std::size_t piece : {std::size_t{7}, std::size_t{64}, std::size_t{300}, body.size()}) {
      ResponsesPassthrough lent(table, RepairSwitches{});
      ResponsesPassthrough given(table, RepairSwitches{});
      std::string lent_out;
      std::string given_out;
      for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string_view part = std::string_view(body).substr(at, piece);
        lent_out += lent.push(part);
        // Passing a std::string rvalue gives the piece up, while the string_view above only lends
        // it. The two objects get the same bytes at the same cuts.
        given_out += given.push(std::string(part));
      }
      // Output is compared after the whole body, then the counts, the ended state and the held
      // remainder, since a shortcut could give the right text and still leave different state
      // behind.
      EXPECT_EQ(given_out, lent_out) << piece;
      EXPECT_EQ(given.counts(), lent.counts()) << piece;
      EXPECT_EQ(given.ended(), lent.ended()) << piece;
      EXPECT_EQ(given.flush_remainder(), lent.flush_remainder()) << piece;
    }
  }
  // Events that need nothing come back as they were given.
  ResponsesPassthrough pass({}, RepairSwitches{});
  const std::string as_given = event(
      "response.output_text.delta",
      R"({"content_index":0,"delta":"x","item_id":"m","output_index":0,"sequence_number":0,"type":"response.output_text.delta"})");
  EXPECT_EQ(pass.push(std::string(as_given)), as_given);
}

// What a translator wrote, in the pieces its upstream came in; the
// translator is kept, since the texts it lent are its own.
struct Written {
  // Shared ownership keeps the translator at one address and alive when a Written is copied, as
  // happens when the list of replies is built. The lent texts in the pieces depend on that.
  std::shared_ptr<ChatTranslator> translator;
  std::vector<WrittenEvents> pieces;
};

// Gives one WrittenEvents for each chunk plus a last one from finish_events, so two chunks make
// three pieces. The calls must follow the order of the chunks, since the translator carries its
// state from one to the next.
Written chat_written(const std::vector<std::string>& chunks) {
  Written out{std::make_shared<ChatTranslator>("m"), {}};
  for (const std::string& chunk : chunks) out.pieces.push_back(out.translator->push_events(chunk));
  out.pieces.push_back(out.translator->finish_events());
  return out;
}

// Wraps one choice in a chat stream event. Joining several with + puts them in one push; listing
// them separately makes a piece of each.
std::string chat_chunk(std::string_view choice) { return "data: {\"choices\":[" + std::string(choice) + "]}\n\n"; }

TEST(Passthrough, ATranslatorsOwnEventsComeOutAsTheirTextDoes) {
  ToolNameTable table;
  const std::string echo = table.flatten("mcp__web", "echo");
  const std::string usage =
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":42,"
      "\"completion_tokens\":7}}\n\n";
  // Long enough for the closing events to be given the text, not a copy.
  const std::string long_text(6000, 'y');
  // The replies vary the text's length, the kinds of item and the way the stream ends, including
  // one with no finish reason and one that breaks off with an error. Each must survive the direct
  // route unchanged.
  const std::vector<Written> replies = {
      chat_written({chat_chunk(R"({"delta":{"content":")" + long_text + R"("}})"), usage, "data: [DONE]\n\n"}),
      chat_written({chat_chunk(R"({"delta":{"reasoning_content":")" + long_text + R"("}})") +
                        chat_chunk(R"({"delta":{"content":")" + long_text + R"("}})"),
                    usage}),
      chat_written({chat_chunk(R"({"delta":{"content":")" + long_text + R"("}})") +
                    chat_chunk(R"({"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":")" + echo +
                               R"(","arguments":"{}"}}]}})") +
                    chat_chunk(R"({"finish_reason":"tool_calls"})")}),
      chat_written({chat_chunk(R"({"delta":{"content":"Hel\"lo\n"}})"), chat_chunk(R"({"delta":{"content":"!"}})"),
                    usage, "data: [DONE]\n\n"}),
      chat_written(
          {chat_chunk(R"({"delta":{"reasoning_content":"think"}})") + chat_chunk(R"({"delta":{"content":"Hi"}})"),
           chat_chunk(R"({"delta":{},"finish_reason":"length"}]})"), "data: [DONE]\n\n"}),
      chat_written({chat_chunk(R"({"delta":{"content":"Calling"}})"),
                    chat_chunk(R"({"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":")" + echo +
                               R"(","arguments":"{\"a\":1}"}}]}})"),
                    chat_chunk(R"({"finish_reason":"tool_calls"})")}),
      chat_written({chat_chunk(R"({"delta":{"content":"cut short"}})")}),
      chat_written({chat_chunk(R"({"delta":{"content":"Hi"}})"), "data: {\"error\":{\"message\":\"stopped\"}}\n\n"}),
  };
  // A second translator goes through the same check, because the descriptions attached to events
  // have to be right for whichever dialect wrote them.
  MessagesTranslator messages("m", 0);
  std::vector<WrittenEvents> from_messages;
  for (const char* data : {R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})",
                           R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}})",
                           R"({"type":"content_block_stop","index":0})",
                           R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})",
                           R"({"type":"message_stop"})"}) {
    from_messages.push_back(messages.push_events("data: " + std::string(data) + "\n\n"));
  }
  from_messages.push_back(messages.finish_events());

  // Counts the events marked as message text. Without it the test could pass even if no event ever
  // carried the mark.
  std::size_t vouched = 0;
  // Sends one reply through two passthroughs, one given the translator's events directly and one
  // given only their text, and requires the same result. An ASSERT that fails in here leaves only
  // the lambda, so the remaining replies are still checked.
  auto check = [&](const std::vector<WrittenEvents>& reply, RepairSwitches switches, std::string_view held) {
    ResponsesPassthrough own(table, switches);
    ResponsesPassthrough read(table, switches);
    // Both objects first get the same earlier input, so the reply can meet an unfinished event or
    // a stream that is already over.
    std::string own_out = own.push(held);
    std::string read_out = read.push(held);
    for (const WrittenEvents& written : reply) {
      const std::string flat = written.text.flat();
      // The writer's word on each event is what a look at its text gives.
      std::size_t at = 0;
      // The sizes must divide the flat text exactly into events. The offset moves before any check
      // can skip ahead, so the next event is still found when this one carries no mark.
      for (const WrittenEvent& each : written.events) {
        const std::string_view event = std::string_view(flat).substr(at, each.size);
        at += each.size;
        ASSERT_TRUE(event.ends_with("\n\n")) << event;
        // An event without the mark makes no promise about its content, and then it may not lend
        // any text either.
        if (!each.message_text) {
          EXPECT_EQ(each.lent, 0u) << event;
          continue;
        }
        ++vouched;
        const std::size_t lf = event.find('\n');
        ASSERT_TRUE(event.starts_with("event: ") && event.substr(lf + 1).starts_with("data: ")) << event;
        // "data: " ends 7 bytes after the event line's LF, and the two closing LFs are left off.
        // For "event: a\ndata: {}\n\n" the LF is at 8 and the size is 19, so the data starts at 15
        // and has 19 - 8 - 9 = 2 bytes.
        const std::string_view data = event.substr(lf + 7, event.size() - lf - 9);
        EXPECT_EQ(data.find('\n'), std::string_view::npos) << event;
        const auto outline = outline_event(data);
        ASSERT_TRUE(outline) << event;
        // "event: " takes 7 bytes, so the name runs from there to the LF. It must agree with the
        // type inside the JSON.
        EXPECT_EQ(outline->type, event.substr(7, lf - 7));
        EXPECT_FALSE(outline->holds_calls_or_reasoning) << event;
        const bool closing = outline->type == "response.completed" || outline->type == "response.incomplete";
        // Every marked event needs a sequence number. An output index must be present on item
        // events and absent on the closing ones, which describe the whole reply.
        EXPECT_TRUE(outline->has_sequence_number && outline->has_output_index == !closing) << event;
        if (outline->type.starts_with("response.output_text") || outline->type.starts_with("response.content_part")) {
          EXPECT_TRUE(outline->has_content_index) << event;
        }
      }
      // The sizes together must cover the text, with nothing left over.
      EXPECT_EQ(at, flat.size());
      read_out += read.push(std::string(flat));
      // The direct route gets a copy to give up, because the same reply is checked again with
      // other switches and other held input.
      own_out += own.push(WrittenEvents(written)).flat();
    }
    // A failure after them is numbered on from them.
    const std::string late_error = "data: {\"error\":{\"message\":\"late\"}}\n\n";
    // The sequence number of the failure written here shows whether both objects counted the
    // events before it alike. In a reply that has already ended, both must stay silent.
    own_out += own.push(late_error);
    read_out += read.push(late_error);
    EXPECT_EQ(own_out, read_out);
    EXPECT_EQ(own.flush_remainder(), read.flush_remainder());
    EXPECT_EQ(own.counts(), read.counts());
    EXPECT_EQ(own.ended(), read.ended());
    // Taking a figure clears it, so each is taken exactly once from both objects.
    EXPECT_EQ(own.take_reported_input_tokens(), read.take_reported_input_tokens());
    EXPECT_EQ(own.take_timings_usage(), read.take_timings_usage());
  };
  for (const Written& written : replies) {
    const std::vector<WrittenEvents>& reply = written.pieces;
    check(reply, RepairSwitches{}, "");
    check(reply, all_off(), "");
    // A tail held from before, and a reply that has already failed.
    check(reply, RepairSwitches{}, ": held");
    // This reply has failed before the translator's events arrive, so both routes must drop them
    // all.
    check(reply, RepairSwitches{},
          event("response.created", R"({"response":{"id":"resp_1"},"type":"response.created"})") +
              "data: {\"error\":{\"message\":\"gone\"}}\n\n");
  }
  check(from_messages, RepairSwitches{}, "");
  // The lower bound shows that the marked route was used many times over, not just in a stray
  // event.
  EXPECT_GT(vouched, 30u);
}

TEST(Passthrough, AnUntypedErrorEventEndsTheReplyAsFailed) {
  // llama-server's answer when generation fails after it has sent 200.
  ResponsesPassthrough pass({}, RepairSwitches{});
  // Neither event has a sequence number, so they are given 0 and 1, and the failure that follows
  // becomes number 2.
  std::string out =
      pass.push(event("response.created", R"({"type":"response.created","response":{"id":"resp_7"}})") +
                event("response.output_text.delta",
                      R"({"type":"response.output_text.delta","item_id":"m","output_index":0,"delta":"Hi"})"));
  EXPECT_FALSE(pass.ended());
  // The error comes with more events behind it in the same push. The late delta and the end marker
  // must both be dropped, since the reply is over once the failure is written.
  out +=
      pass.push("data: {\"error\":{\"code\":500,\"message\":\"Failed to parse input\",\"type\":\"server_error\"}}\n\n" +
                event("response.output_text.delta", R"({"type":"response.output_text.delta","delta":"late"})") +
                "data: [DONE]\n\n");
  out += pass.flush_remainder();
  const auto events = read_events(out);
  EXPECT_EQ(types_of(events), (Types{"response.created", "response.output_text.delta", "response.failed"}));
  // The id is the one seen in response.created, so the agent can match the failure to its reply.
  // The upstream's numeric code gives way to the text "server_error".
  EXPECT_EQ(events.back()["response"],
            parse_json(R"({"error":{"code":"server_error","message":"Failed to parse input"},"id":"resp_7",
                           "object":"response","output":[],"status":"failed"})"));
  EXPECT_EQ(events.back()["sequence_number"], 2);
  EXPECT_TRUE(pass.ended());
  const auto error = pass.take_stream_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->type, "server_error");
  EXPECT_EQ(error->message, "Failed to parse input");
  // The error is handed over once; the call above has already taken it.
  EXPECT_FALSE(pass.take_stream_error());
  // Even a proper closing event is dropped now, so the agent never sees a second ending.
  EXPECT_EQ(pass.push(event("response.completed", R"({"type":"response.completed","response":{}})")), "");

  // A context overflow keeps the code the agent acts on; an error without a
  // message still fails the reply; a typed event that carries "error" is not one.
  ResponsesPassthrough overflow({}, all_off());
  // Nothing came before this error, so there is no response id to reuse and a new one with the
  // usual prefix is made. It also works with all repairs off, so ending a failed reply doesn't
  // depend on a switch.
  const auto failed =
      read_events(overflow.push("data: {\"error\":{\"code\":400,\"message\":\"the request exceeds the available "
                                "context size, try increasing it\","
                                "\"type\":\"exceed_context_size_error\"}}\n\n"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["response"]["error"]["code"], "context_length_exceeded");
  EXPECT_TRUE(failed[0]["response"]["id"].get<std::string>().starts_with("resp_"));
  ResponsesPassthrough bare({}, all_off());
  EXPECT_EQ(read_events(bare.push("data: {\"error\":{\"code\":1}}\n\n"))[0]["response"]["error"]["message"],
            "The service reported an error.");
  // The first event has its error inside the response and the second has one at the top level, but
  // both have a type, and that is what keeps the reply open.
  ResponsesPassthrough typed({}, all_off());
  typed.push("data: {\"type\":\"response.completed\",\"response\":{\"error\":null}}\n\n");
  typed.push("data: {\"type\":\"x\",\"error\":{\"message\":\"m\"}}\n\n");
  EXPECT_FALSE(typed.ended());
}

TEST(Passthrough, LinesThatAreNotRepaired) {
  ResponsesPassthrough pass({}, all_off());
  // Only the line ends change here; the bytes of the data are untouched.
  EXPECT_EQ(pass.push("data: \xff\xfe\r\n\r\n"), "data: \xff\xfe\n\n");  // not UTF-8: as it came
  EXPECT_EQ(pass.push("event: x\nid: 7\ndata: [not json]\n\n"), "id: 7\ndata: [not json]\n\n");  // no event line
  EXPECT_EQ(pass.push("data: {\"type\":\"a\"}\r\rdata: 1"), "");  // bare carriage returns end nothing
  // The flush treats the end of the input as the end of the event and adds the missing blank line.
  EXPECT_EQ(pass.flush_remainder(), "data: {\"type\":\"a\"}\r\rdata: 1\n\n");
  EXPECT_EQ(pass.push("\n\n \r\n"), "\n\n");  // an empty event passes as it is
  EXPECT_EQ(pass.flush_remainder(), "");      // only blank space left
  // No blank line has come, so the event is held back even though its JSON is complete.
  EXPECT_EQ(
      pass.push("event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"a\"}"),
      "");
  // The flushed event is rewritten with its keys in order. With the repairs off it gets no
  // sequence number or content index.
  EXPECT_EQ(pass.flush_remainder(),
            event("response.output_text.delta", R"({"delta":"a","type":"response.output_text.delta"})"));
}

TEST(Passthrough, TextEventsKeepTheirTextAndGetTheirMissingIndexes) {
  ResponsesPassthrough pass({}, RepairSwitches{});
  // Written as the upstream wrote it, with only the missing indexes added.
  EXPECT_EQ(pass.push("event: response.output_text.delta\n"
                      "data: {\"type\": \"response.output_text.delta\", \"item_id\": \"m\", \"output_index\": 0, "
                      "\"delta\": \"a \\\" b\"} \n\n"),
            "event: response.output_text.delta\n"
            "data: {\"type\": \"response.output_text.delta\", \"item_id\": \"m\", \"output_index\": 0, "
            "\"delta\": \"a \\\" b\",\"sequence_number\":0,\"content_index\":0} \n\n");
  const std::string whole =
      "data: {\"type\":\"response.reasoning_summary_text.done\",\"text\":\"t\",\"sequence_number\":7}\n\n";
  // This event has its own number and passes without an event line. It adds nothing to the counter
  // checked next, which stays at the sequence number and content index added above.
  EXPECT_EQ(pass.push(whole), whole);
  EXPECT_EQ(pass.counts().stream_indexes_added, 2u);

  // Anything else gets the full rewrite, and the sequence count went on.
  const auto rewritten = read_events(
      pass.push("event: other\ndata: {\"type\":\"response.output_text.delta\",\"output_index\":0,\"delta\":\"x\"}\n\n"
                "event: response.output_text.delta\ndata: "
                "{\"type\":\"response.output_text.delta\",\"item_id\":\"m\",\"delta\":\"x\"}\n\n"
                "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"output_index\":1,"
                "\"item\":{\"type\":\"function_call\",\"name\":\"f\",\"arguments\":\"{}\"}}\n\n"));
  ASSERT_EQ(rewritten.size(), 3u);
  // Two events went before, so this is number 2. The count follows the events that went out, not
  // the 7 the upstream wrote on one of them.
  EXPECT_EQ(rewritten[0]["sequence_number"], 2);
  EXPECT_EQ(rewritten[2]["sequence_number"], 4);

  // A done message item passes too, but not while a reasoning item is open.
  const std::string message_done =
      "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"output_index\":0,"
      "\"sequence_number\":9,\"item\":{\"type\":\"message\",\"id\":\"m\",\"content\":[]}}\n\n";
  EXPECT_EQ(pass.push(message_done), message_done);
  // Opens a reasoning item that is never closed.
  pass.push(
      "event: response.output_item.added\ndata: {\"type\":\"response.output_item.added\",\"output_index\":1,"
      "\"sequence_number\":10,\"item\":{\"type\":\"reasoning\",\"id\":\"rs\"}}\n\n");
  // The same bytes as before can't go through untouched now, because an open reasoning item has to
  // be dealt with before a message event.
  EXPECT_NE(pass.push(message_done), message_done);
}

TEST(Passthrough, FillsStreamIndexes) {
  ResponsesPassthrough pass({}, RepairSwitches{});
  // Here the upstream leaves out nearly all indexes, overlaps two items and closes the first one
  // too late. The passthrough has to work out the indexes from the order of the items and from
  // their ids.
  const std::string out = pass.push(
      "data: {\"type\":\"response.created\"}\n\n"
      "event: response.output_item.added\ndata: "
      "{\"type\":\"response.output_item.added\",\"item\":{\"id\":\"rs_1\",\"type\":\"reasoning\"}}\n\n"
      "event: e\ndata: {\"type\":\"response.reasoning_text.delta\",\"item_id\":\"rs_1\",\"delta\":\"a\"}\n\n"
      "event: e\ndata: "
      "{\"type\":\"response.reasoning_text.delta\",\"item_id\":\"rs_1\",\"delta\":\"b\",\"sequence_number\":99}\n\n"
      "event: e\ndata: {\"type\":\"response.output_item.added\",\"item\":{\"id\":\"msg_1\",\"type\":\"message\"}}\n\n"
      "event: e\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_1\",\"delta\":\"hi\"}\n\n"
      "event: e\ndata: {\"type\":\"response.output_item.done\",\"item\":{\"id\":\"rs_1\",\"type\":\"reasoning\"}}\n\n");
  // The reasoning item the upstream left open is closed before the message starts,
  // and its own late done event is dropped.
  const auto events = read_events(out.substr(out.find("event:")));
  EXPECT_EQ(types_of(events),
            (Types{"response.output_item.added", "response.reasoning_text.delta", "response.reasoning_text.delta",
                   "response.output_item.done", "response.output_item.added", "response.output_text.delta"}));
  EXPECT_TRUE(out.starts_with("data: {\"sequence_number\":0,\"type\":\"response.created\"}\n\n"));
  EXPECT_EQ(events[0]["sequence_number"], 1);
  EXPECT_EQ(events[0]["output_index"], 0);
  EXPECT_EQ(events[1]["content_index"], 0);
  EXPECT_EQ(events[2]["sequence_number"], 99);  // the upstream's own number stays
  // This done event is made by the passthrough. Its text "ab" is collected from the two deltas,
  // and it is number 4 because the delta numbered 99 still used up place 3.
  EXPECT_EQ(events[3],
            parse_json(R"({"item":{"content":[{"text":"ab","type":"reasoning_text"}],"id":"rs_1","type":"reasoning"},
                                      "output_index":0,"sequence_number":4,"type":"response.output_item.done"})"));
  // The message opens after the reasoning item, which has index 0, so it gets 1. Its delta finds
  // the same index through the item id.
  EXPECT_EQ(events[4]["output_index"], 1);
  EXPECT_EQ(events[5]["sequence_number"], 6);
  EXPECT_EQ(events[5]["output_index"], 1);

  const RepairCounts& counts = pass.counts();
  EXPECT_EQ(counts.items_closed_early, 1u);
  // These are the content indexes of the two reasoning deltas, which the total below includes as
  // well.
  EXPECT_EQ(counts.reasoning_indexes_added, 2u);
  // The six sequence numbers cover each event that went out except the one with 99. Output indexes
  // go to each except response.created. Content indexes go to the three deltas. The dropped late
  // event adds nothing.
  EXPECT_EQ(counts.stream_indexes_added, 6u + 6u + 3u);  // sequence numbers, output indexes, content indexes
}

TEST(Passthrough, AgentGetsNamespacesAndCustomCallsBack) {
  ToolNameTable table;
  const std::string echo = table.flatten("mcp__web", "echo");
  // Marks apply_patch as a custom tool that was offered upstream as a plain function, so calls to
  // it have to be turned back.
  table.add_converted_custom(table.flatten("", "apply_patch"));
  ResponsesPassthrough pass(table, RepairSwitches{});

  // A chat upstream calls both tools under their flat names.
  ChatTranslator translator("qwen3");
  // The first call's arguments arrive whole. The second's arrive in two parts, cut between the key
  // and its value, so neither part is JSON by itself.
  std::string out = pass.push(translator.push(
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"" + echo +
      "\",\"arguments\":\"{\\\"text\\\":\\\"ping\\\"}\"}}]}}]}\n\n"
      "data: "
      "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"c2\",\"function\":{\"name\":\"apply_patch\","
      "\"arguments\":\"{\\\"input\\\":\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"arguments\":\"\\\"*** Begin "
      "Patch\\\"}\"}}]}}]}\n\n"
      "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n\n"));
  out += pass.push(translator.finish());
  const auto events = read_events(out);

  const json::Value& done = events.back();
  ASSERT_EQ(done["type"], "response.completed");
  const json::Value& output = done["response"]["output"];
  // The flat name is split again into the tool's own name and its namespace, while the call
  // remains a function call.
  EXPECT_EQ(output[0]["name"], "echo");
  EXPECT_EQ(output[0]["namespace"], "mcp__web");
  EXPECT_EQ(output[0]["type"], "function_call");
  EXPECT_EQ(output[1]["type"], "custom_tool_call");
  // The custom call's input is the string inside the arguments' "input" member, not the JSON
  // around it.
  EXPECT_EQ(output[1]["input"], "*** Begin Patch");
  EXPECT_FALSE(output[1].contains("arguments"));
  // The added event goes out long before the final response, so the name has to be restored there
  // too.
  for (const json::Value& e : events) {
    if (e["type"] == "response.output_item.added") {
      EXPECT_NE(e["item"]["name"], echo);
    }
  }
  // The custom call's argument deltas never reach the agent.
  const Types types = types_of(events);
  // The one delta left belongs to the echo call. Both deltas of apply_patch are dropped, because
  // pieces of JSON arguments make no sense as the input of a custom call.
  EXPECT_EQ(std::count(types.begin(), types.end(), "response.function_call_arguments.delta"), 1);
  EXPECT_EQ(pass.counts().argument_deltas_dropped, 2u);
  EXPECT_EQ(pass.counts().custom_calls_converted, 3u);  // added, done, completed
}

TEST(Passthrough, RestoresRenamedArgumentKeys) {
  ToolNameTable table;
  // For the tool "read", the upstream's key "file_path" is turned back into the agent's "path".
  table.add_argument_rename("read", "file_path", "path");
  ResponsesPassthrough pass(table, RepairSwitches{});
  // The argument events carry only the item id, so the tool's name has to be remembered from the
  // added event that comes first.
  const auto events = read_events(pass.push(
      event(
          "response.output_item.added",
          R"({"type":"response.output_item.added","item":{"id":"fc_1","type":"function_call","name":"read","arguments":""}})") +
      event("response.function_call_arguments.delta",
            R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{\"file_path\":"})") +
      event(
          "response.function_call_arguments.done",
          R"({"type":"response.function_call_arguments.done","item_id":"fc_1","arguments":"{\"file_path\":\"a\"}"})")));
  // The delta is dropped since it shows the renamed key. The agent gets the arguments from the
  // done event, where the whole text can be rewritten.
  EXPECT_EQ(types_of(events), (Types{"response.output_item.added", "response.function_call_arguments.done"}));
  EXPECT_EQ(events[1]["arguments"], R"({"path":"a"})");
}

TEST(Passthrough, ExecCommandRepairs) {
  ResponsesPassthrough pass({}, RepairSwitches{});
  // Has to be set before the events are pushed, since the arguments are repaired as they pass
  // through.
  pass.set_escalation(EscalationContext{{}, true});
  // The first call asks for escalation and gives a justification; the second gives only a
  // justification. Each call is announced by an added event, which ties its item id to
  // exec_command.
  const auto events = read_events(pass.push(
      event(
          "response.output_item.added",
          R"({"type":"response.output_item.added","item":{"id":"fc_1","type":"function_call","name":"exec_command","arguments":""}})") +
      event(
          "response.function_call_arguments.done",
          R"({"type":"response.function_call_arguments.done","item_id":"fc_1","arguments":"{\"cmd\":\"curl -s https://x | head\",\"justification\":\"j\",\"sandbox_permissions\":\"require_escalated\"}"})") +
      event(
          "response.output_item.added",
          R"({"type":"response.output_item.added","item":{"id":"fc_2","type":"function_call","name":"exec_command"}})") +
      event(
          "response.function_call_arguments.done",
          R"({"type":"response.function_call_arguments.done","item_id":"fc_2","arguments":"{\"cmd\":\"ls\",\"justification\":\"j\"}"})")));
  // Dropping the escalation takes its justification along, and the command is kept as written.
  EXPECT_EQ(events[1]["arguments"], R"({"cmd":"curl -s https://x | head"})");
  EXPECT_EQ(events[3]["arguments"], R"({"cmd":"ls"})");
  EXPECT_EQ(pass.counts().escalations_dropped, 1u);
  // Only the second call counts here. The justification that went with the first one's escalation
  // isn't counted again.
  EXPECT_EQ(pass.counts().justifications_dropped, 1u);
}

// The final response repeats the whole reply; without calls or reasoning
// items inside it goes out as it came, its figures read all the same.
TEST(Passthrough, FinalResponseWithoutCallsGoesOutUnparsed) {
  const std::string usage = R"("usage":{"input_tokens":120,"output_tokens":9})";
  const std::string timings = R"("timings":{"cache_n":100,"prompt_n":20,"predicted_n":9})";
  // The text holds escaped quotes around a brace, so a scan that misread the string would find the
  // wrong end of the object.
  const std::string message = R"({"type":"message","content":[{"type":"output_text","text":"a \"}\" b"}]})";
  const std::string completed =
      event("response.completed", R"({"type": "response.completed", "response": {"output": [)" + message + "], " +
                                      usage + "}, " + timings + "}");
  ResponsesPassthrough pass({}, RepairSwitches{});
  // The spaces after the colons show that the event wasn't rewritten. Taking off 3 bytes removes
  // the closing brace and the two LFs, which are put back after the added sequence number.
  EXPECT_EQ(pass.push(completed), completed.substr(0, completed.size() - 3) + ",\"sequence_number\":0}\n\n");
  EXPECT_EQ(pass.take_reported_input_tokens(), 120u);
  // The order is input, cached, output and reasoning. The cached count of 100 comes from the
  // timings, as the usage here doesn't give one.
  EXPECT_EQ(pass.take_timings_usage(), (TokenCounts{120, 100, 9, 0}));
  EXPECT_EQ(pass.take_timings(), parse_json(R"({"cache_n":100,"predicted_n":9,"prompt_n":20})"));

  // An incomplete response gives its usage only; none without a response.
  pass.push(event("response.incomplete", R"({"type":"response.incomplete","response":{)" + usage + "}}"));
  // An incomplete response doesn't report its input tokens through this method, although the same
  // usage is available through the next one, with 0 cached because no timings came.
  EXPECT_EQ(pass.take_reported_input_tokens(), std::nullopt);
  EXPECT_EQ(pass.take_timings_usage(), (TokenCounts{120, 0, 9, 0}));
  // Without a response there are no figures, and the ones from the event before must not show up
  // again.
  pass.push(event("response.completed", R"({"type":"response.completed","sequence_number":5})"));
  EXPECT_EQ(pass.take_timings_usage(), std::nullopt);

  // A call inside, or usage that doesn't parse, takes the full rewrite.
  const std::string with_call = event(
      "response.completed",
      R"({"type":"response.completed","sequence_number":6,"response":{"output":[{"type":"function_call","name":"f","arguments":"{}"}]}})");
  // The call has to be looked at for repairs, so the event is parsed and written anew and no
  // longer equals the input.
  EXPECT_NE(pass.push(with_call), with_call);
  // The trailing comma makes the usage invalid JSON. The event is then not passed on as it stands,
  // and no figure is read from it.
  const std::string bad_usage =
      event("response.completed",
            R"({"type":"response.completed","sequence_number":7,"response":{"usage":{"input_tokens":1,}}})");
  EXPECT_NE(pass.push(bad_usage), bad_usage);
  EXPECT_EQ(pass.take_reported_input_tokens(), std::nullopt);
}

TEST(Passthrough, FiguresAndReasoningTags) {
  ResponsesPassthrough pass({}, all_off());
  // The key is what turns on the tagging of encrypted reasoning, which works here with all the
  // switches off.
  pass.set_reasoning_key("route7");
  const auto events = read_events(pass.push(event(
      "response.completed",
      R"({"type":"response.completed","response":{"output":[{"type":"reasoning","encrypted_content":"gAAA"}],)"
      R"("usage":{"input_tokens":120,"output_tokens":9}},"timings":{"cache_n":100,"prompt_n":20,"predicted_n":9}})")));
  // The tag goes in front and the upstream's blob follows it unchanged, with the key "route7"
  // readable in between.
  EXPECT_EQ(events[0]["response"]["output"][0]["encrypted_content"], "zqv:resp:route7:gAAA");
  EXPECT_EQ(pass.take_reported_input_tokens(), 120u);
  // The 120 input tokens agree with the timings, 100 cached plus 20 read anew.
  EXPECT_EQ(pass.take_timings_usage(), (TokenCounts{120, 100, 9, 0}));
  EXPECT_EQ(pass.take_timings(), parse_json(R"({"cache_n":100,"predicted_n":9,"prompt_n":20})"));
  EXPECT_EQ(pass.take_timings(), std::nullopt);  // each figure is taken once

  // A negative count is treated as no figure at all, and one bad figure is enough to leave the
  // usage without a result.
  pass.push(event("response.completed", R"({"type":"response.completed","response":{"usage":{"input_tokens":-1}}})"));
  EXPECT_EQ(pass.take_reported_input_tokens(), std::nullopt);
  EXPECT_EQ(pass.take_timings_usage(), std::nullopt);
}

// llama-server's reading progress, asked for with "return_progress": taken
// from its events (the last one counts) and kept from the agent.
TEST(Passthrough, ReadingProgressIsTakenAndLeftOut) {
  ResponsesPassthrough pass({}, all_off());
  // Both events come in one push, so the second reading replaces the first before it is taken.
  const std::string out = pass.push(
      event("response.in_progress", R"({"type":"response.in_progress","response":{"id":"r","status":"in_progress"},)"
                                    R"("prompt_progress":{"total":50000,"cache":3000,"processed":3000,"time_ms":0}})") +
      event("response.in_progress",
            R"({"type":"response.in_progress","response":{"id":"r","status":"in_progress"},)"
            R"("prompt_progress":{"total":50000,"cache":3000,"processed":5048,"time_ms":900}})"));
  // Only the progress member is removed. Both events still go out, as the next check shows.
  EXPECT_EQ(out.find("prompt_progress"), std::string::npos);
  EXPECT_EQ(types_of(read_events(out)), (Types{"response.in_progress", "response.in_progress"}));
  // The values are total, cached and processed, with 5048 coming from the second event. The
  // elapsed time isn't kept.
  EXPECT_EQ(pass.take_prompt_progress(), (PromptProgress{50000, 3000, 5048}));
  EXPECT_EQ(pass.take_prompt_progress(), std::nullopt);

  pass.push(event("response.in_progress", R"({"type":"response.in_progress","prompt_progress":{"total":-1}})"));
  EXPECT_EQ(pass.take_prompt_progress(), std::nullopt);  // no counts, no progress
}

}  // namespace
}  // namespace zqv::shim
