/*
 * Pins down the small helpers under the dialect code with literal inputs and exact expected
 * results. The first group cuts server-sent event text into events and reads or writes their data;
 * the second turns conversation items into text, names and argument objects. The last group edits
 * shell tool calls: a command is classified, the network state and the commands already run are
 * gathered from the conversation, and those facts decide whether a request for escalation is taken
 * out of the arguments. Several helpers edit the value they are given and return a count, so the
 * tests check both the count and the edited value.
 */
#include <gtest/gtest.h>

#include "codex-responses-shim/dialect/escalation.hpp"
#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "codex-responses-shim/dialect/tests/stream_util.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::shim {
namespace {

using testing::parse_json;
using Strings = std::vector<std::string>;

// The buffer is both input and output: finished events are removed from it and the unfinished tail
// stays for the next call. Here "data: b" yields nothing until its blank line is appended, so a
// caller must keep appending to the same string.
TEST(SseEvents, SplitKeepsUnfinishedTail) {
  std::string buffer = "data: a\n\ndata: b";
  EXPECT_EQ(split_sse_events(buffer), Strings{"a"});
  EXPECT_EQ(buffer, "data: b");
  buffer += "\n\n";
  EXPECT_EQ(split_sse_events(buffer), Strings{"b"});
  EXPECT_EQ(buffer, "");

  // Four things in one buffer: a CRLF event gives "1", an event without data gives no entry at
  // all, and two data lines join with a newline into "2\n3" once the tab and spaces before the 3
  // are dropped. Of the three closing newlines, two end the event and the third remains.
  std::string mixed = "data: 1\r\n\r\nevent: x\n\ndata: 2\ndata:\t  3\n\n\n";
  EXPECT_EQ(split_sse_events(mixed), (Strings{"1", "2\n3"}));
  EXPECT_EQ(mixed, "\n");  // a single byte is left alone

  // The earliest separator must win, whichever kind it is. Looking for CRLF first would run past
  // the LF pair and take "x" and "more" as one event; "more" has no data field and so adds no
  // entry.
  std::string lf_first = "data: x\n\nmore\r\n\r\n";
  EXPECT_EQ(split_sse_events(lf_first), Strings{"x"});
}

TEST(SseEvents, TheSplitterGivesTheSameEventsWhateverThePieces) {
  // Separators straddling two pieces, both kinds, and an unfinished tail.
  const std::string body = "data: 1\r\n\r\nevent: x\ndata: 2\n\n\ndata: 3\r\n\r\ndata: 4\n\ndata: tail\r\n\r";
  // Unlike split_sse_events, the splitter hands over the event's raw text, field names included.
  // After "data: 2" come three newlines: two separate, and the third opens the next event, hence
  // "\ndata: 3".
  const Strings expected = {"data: 1", "event: x\ndata: 2", "\ndata: 3", "data: 4"};
  // A piece size of 1 puts the bytes of a separator into different feeds, while the largest size
  // delivers the body at once. The tail ends in "\r\n\r", one byte short of a separator, so it
  // must come back whole from take_rest, which also empties the splitter.
  for (std::size_t piece = 1; piece <= body.size(); ++piece) {
    SseSplitter splitter;
    Strings events;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      splitter.feed(std::string_view(body).substr(at, piece),
                    [&](std::string_view event) { events.emplace_back(event); });
    }
    EXPECT_EQ(events, expected) << piece;
    EXPECT_EQ(splitter.take_rest(), "data: tail\r\n\r") << piece;
    EXPECT_EQ(splitter.rest(), "");
  }
}

TEST(SseEvents, TheSplitterHoldsNoMoreOfAnEventThanItsLimit) {
  struct Case {
    const char* what;
    Strings pieces;
    Strings events;
    bool overlong;
  };
  // The limit of 10 bytes applies to the tail held between feeds. "0123456" plus "789" is exactly
  // 10 and is kept; "789X" makes 11, which sets overlong, and the later "data: b" is no longer
  // reported although its separator arrives. In the last case the 11-byte event is still
  // delivered, because its separator comes in the same piece that passes the limit.
  const std::vector<Case> cases = {
      {"a tail at the limit is held", {"data: a\n\n", "0123456", "789"}, {"data: a"}, false},
      {"one byte more is not", {"data: a\n\n0123456", "789X", "\n\ndata: b\n\n"}, {"data: a"}, true},
      {"in one piece too", {"data: a\n\n0123456789X"}, {"data: a"}, true},
      {"an event ending in the piece that passes it is read", {"012345", "6789X\n\ndata: b"}, {"0123456789X"}, false},
  };
  for (const Case& c : cases) {
    SseSplitter splitter(10);
    Strings events;
    for (const std::string& piece : c.pieces) {
      splitter.feed(piece, [&](std::string_view event) { events.emplace_back(event); });
    }
    EXPECT_EQ(events, c.events) << c.what;
    EXPECT_EQ(splitter.overlong(), c.overlong) << c.what;
    EXPECT_LE(splitter.rest().size(), 10u) << c.what;
    // Once overlong is set the held bytes are gone, so a caller can't mistake a truncated tail for
    // an event.
    if (c.overlong) {
      EXPECT_EQ(splitter.take_rest(), "") << c.what;
    }
  }
}

TEST(SseEvents, EventDataAndWriting) {
  // The space after the colon is optional, and the CR of a CRLF line end is not part of the value.
  EXPECT_EQ(sse_event_data("event: e\r\ndata:{\"a\":1}\r\nid: 4"), "{\"a\":1}");
  // An empty data field and a missing one are different answers: an empty string here, nullopt for
  // an event with just a comment and a name.
  EXPECT_EQ(sse_event_data("data:"), "");
  EXPECT_EQ(sse_event_data(": comment\nevent: x"), std::nullopt);
  // The byte 0xFF can't occur in UTF-8 and is replaced by U+FFFD, so what reaches the JSON parser
  // is well-formed text.
  EXPECT_EQ(sse_event_data("data: \xff"), "\xEF\xBF\xBD");
  // The event name is copied from the object's "type", which also stays in the data. An array has
  // no type, so its name is empty but the event is still written.
  EXPECT_EQ(sse_text_of_events({parse_json(R"({"type":"t","b":1})"), parse_json("[1]")}),
            "event: t\ndata: {\"b\":1,\"type\":\"t\"}\n\nevent: \ndata: [1]\n\n");
  // A field's value loses its leading white space as a full trim takes it,
  // whether or not the quick cases apply.
  for (const std::string_view value : {"", " ", "{}", " {}", "  {}", "\t{}", " \t{}", " \x01x", "\x7f", " \xc2\xa0{}",
                                       "\xe3\x80\x80x", " \xc3\xa9", "\r\n", " \xff"}) {
    EXPECT_EQ(field_value_start(value), text::trim_start(value)) << value;
  }
}

TEST(ItemText, TextsOfItemsAndValues) {
  // content_text joins text parts with a blank line and json_value_text with a single newline;
  // both pass over parts that carry no text. They also differ on other values: a numeric content
  // gives "", while json_value_text(42) gives "42".
  EXPECT_EQ(content_text(parse_json(R"({"content":"plain"})")), "plain");
  EXPECT_EQ(
      content_text(parse_json(R"({"content":[{"type":"input_text","text":"a"},{"type":"input_image"},{"text":"b"}]})")),
      "a\n\nb");
  EXPECT_EQ(content_text(parse_json(R"({"content":7})")), "");
  EXPECT_EQ(json_value_text(parse_json(R"([{"type":"input_text","text":"a"},{"type":"input_image"},{"text":"b"}])")),
            "a\nb");
  EXPECT_EQ(json_value_text(json::Value()), "");
  EXPECT_EQ(json_value_text(parse_json("42")), "42");
  EXPECT_EQ(json_value_text(parse_json(R"({"b":1,"a":"x"})")), R"({"a":"x","b":1})");
}

TEST(ItemText, SanitizeToolName) {
  // ASCII letters, digits, "_" and "-" survive; other characters become one "_" per code point,
  // not per byte. An empty name turns into "call", so the result is usable as a name even then.
  EXPECT_EQ(sanitize_tool_name("call.1/x"), "call_1_x");
  EXPECT_EQ(sanitize_tool_name("ok-Name_9"), "ok-Name_9");
  EXPECT_EQ(sanitize_tool_name("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), "___");  // three characters, three "_"
  EXPECT_EQ(sanitize_tool_name(""), "call");
}

TEST(ItemText, ContextOverflowText) {
  // Matching ignores case and looks for phrases anywhere in the text. "too many tokens" alone
  // isn't enough: the same words about the output must not count as an overflow.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Prompt is too long: 200000 tokens", true},
      {"This model's maximum CONTEXT LENGTH is 8192 tokens", true},
      {"exceeds the context window", true},
      {"The input token count (9000) exceeds the maximum", true},
      {"too many tokens in the input", true},
      {"too many tokens in the output", false},
      {"rate limited", false},
  };
  for (const auto& [text, overflow] : cases) EXPECT_EQ(is_context_overflow_text(text), overflow) << text;
}

TEST(ItemText, InstructionMessages) {
  // A developer or system role decides by itself, even without content. A user message counts when
  // its text opens with the developer note tag, and a role that isn't a string is simply no match.
  EXPECT_TRUE(is_instruction_message(parse_json(R"({"role":"developer","content":"x"})")));
  EXPECT_TRUE(is_instruction_message(parse_json(R"({"role":"system"})")));
  EXPECT_TRUE(is_instruction_message(parse_json(R"({"role":"user","content":"<developer_note>n"})")));
  EXPECT_FALSE(is_instruction_message(parse_json(R"({"role":"user","content":"hi"})")));
  EXPECT_FALSE(is_instruction_message(parse_json(R"({"role":5,"content":"x"})")));
}

TEST(ItemText, ExecOutputDropsBookkeepingLines) {
  // The chunk, wall time and session lines go, and "hello" loses its CR. A blank line inside the
  // output is kept as an empty string, but the final newline doesn't add one.
  EXPECT_EQ(format_exec_output("Chunk ID: 1\nWall time: 0.2s\nhello\r\nProcess running with session ID 7\n"),
            Strings{"hello"});
  EXPECT_EQ(format_exec_output("a\n\nb\n"), (Strings{"a", "", "b"}));
}

TEST(ItemText, RemapArgumentKeys) {
  // The arguments are a JSON string holding an object's text, not an object. Renaming "path"
  // replaces the value already under "file_path", and a rename whose source key is missing adds
  // nothing.
  json::Value args = R"({"path":"/a","file_path":"old"})";
  remap_call_argument_keys(args, std::vector<KeyRename>{{"path", "file_path"}, {"missing", "x"}});
  EXPECT_EQ(args, R"({"file_path":"/a"})");

  json::Value spaced = R"({ "b": 1,  "a": 2 })";
  remap_call_argument_keys(spaced, {});
  EXPECT_EQ(spaced, R"({"a":2,"b":1})");  // written back even without a match

  // Text that isn't an object, text that isn't JSON, and a value that is an object instead of a
  // string are left exactly as they were.
  for (json::Value untouched : {json::Value("[1]"), json::Value("not json"), parse_json("{}")}) {
    const json::Value before = untouched;
    remap_call_argument_keys(untouched, std::vector<KeyRename>{{"a", "b"}});
    EXPECT_EQ(untouched, before);
  }
}

TEST(ItemText, TagsOwnReasoningBlobsOnce) {
  json::Value event = parse_json(R"({"response":{"output":[
      {"type":"reasoning","encrypted_content":"abc"},
      {"type":"reasoning","encrypted_content":"zqv:chat:{}"},
      {"type":"reasoning"},
      {"type":"message","encrypted_content":"abc"}]}})");
  // Despite its name the call edits the event: it puts "zqv:resp:r1:" before blobs of reasoning
  // items and counts those it changed. A blob that already has a "zqv:" prefix is skipped, which
  // is why the second call returns 0 and no blob is tagged twice.
  EXPECT_EQ(count_own_reasoning_blobs(event, "r1"), 1u);
  EXPECT_EQ(event["response"]["output"][0]["encrypted_content"], "zqv:resp:r1:abc");
  EXPECT_EQ(event["response"]["output"][1]["encrypted_content"], "zqv:chat:{}");
  EXPECT_EQ(count_own_reasoning_blobs(event, "r1"), 0u);
}

TEST(Escalation, NetworkCommandTest) {
  // A pipeline passes when it starts with curl or wget, by path too, and goes on into filters;
  // redirections are accepted. Chaining with "&&", command substitution, a leading variable
  // assignment, an unclosed quote and a trailing backslash each make the answer false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"curl -s https://example.com/a.json | jq .items | head -n 5", true},
      {"/usr/bin/wget -q -O - https://example.com", true},
      {"curl https://example.com 2>&1 | tail -n 3", true},
      {"curl -o out.html https://example.com > log.txt", true},
      {"curl -s 'https://example.com/?q=a b' &> log", true},
      {"curl https://example.com/f && rm f", false},
      {"grep x file | wc -l", false},
      {"git clone https://example.com/r.git", false},
      {"HTTPS_PROXY=x curl https://example.com", false},
      {"curl $(cat url.txt)", false},
      {"curl `cat url.txt`", false},
      {"curl 'https://example.com", false},
      {"curl \"https://example.com\\", false},
      {"curl https://example.com\\", false},
      {";;", false},
  };
  for (const auto& [cmd, passes] : cases) EXPECT_EQ(is_network_command(cmd), passes) << cmd;
}

TEST(Escalation, DropNeedlessEscalation) {
  const std::string asking =
      R"({"cmd":"curl -s https://example.com | jq .","justification":"fetch","prefix_rule":["curl"],"sandbox_permissions":"require_escalated","yield_time_ms":1000})";
  // The context holds the commands run earlier and whether the network is enabled. Escalation is
  // dropped when the network is enabled, the command passes is_network_command and it isn't among
  // the earlier ones; the three related keys then go together and count as one changed call.
  EscalationContext enabled{{}, true};

  json::Value args = asking;
  EXPECT_EQ(drop_needless_escalation(args, enabled), 1u);
  EXPECT_EQ(args, R"({"cmd":"curl -s https://example.com | jq .","yield_time_ms":1000})");

  EscalationContext earlier{{"curl -s https://example.com | jq ."}, true};
  json::Value renewed = asking;
  EXPECT_EQ(drop_needless_escalation(renewed, earlier), 0u);  // asked again after a sandbox failure
  json::Value restricted = asking;
  EXPECT_EQ(drop_needless_escalation(restricted, EscalationContext{}), 0u);
  json::Value other = R"({"cmd":"curl x","sandbox_permissions":"use_default"})";
  EXPECT_EQ(drop_needless_escalation(other, enabled), 0u);
  // The no-break space counts as white space too, and the ends are trimmed.
  EXPECT_EQ(collapse_command_whitespace("  curl \t -s\u00a0 x \n"), "curl -s x");
}

TEST(Escalation, DropJustificationAndTreeWalks) {
  // A justification is removed when no escalation goes with it. Beside "require_escalated" it
  // stays, since it belongs to that request.
  json::Value alone = R"({"cmd":"ls","justification":"why"})";
  EXPECT_EQ(drop_justification(alone), 1u);
  EXPECT_EQ(alone, R"({"cmd":"ls"})");
  json::Value with_escalation = R"({"cmd":"ls","justification":"why","sandbox_permissions":"require_escalated"})";
  EXPECT_EQ(drop_justification(with_escalation), 0u);
  json::Value spaced = R"({ "cmd": "ls" })";
  EXPECT_EQ(drop_justification(spaced), 0u);
  EXPECT_EQ(spaced, R"({ "cmd": "ls" })");  // untouched text stays byte for byte

  json::Value reply = parse_json(R"({"output":[
      {"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"ls\",\"justification\":\"j\"}"},
      {"type":"function_call","name":"other","arguments":"{\"cmd\":\"ls\",\"justification\":\"j\"}"},
      {"type":"custom_tool_call","name":"exec_command","arguments":"{\"cmd\":\"ls\",\"justification\":\"j\"}"}]})");
  // Of the three items one is changed: it has to be a function_call and be named exec_command. The
  // count of 1 also shows that the custom_tool_call with the same arguments is left alone.
  EXPECT_EQ(rewrite_custom_tool_call_item(reply), 1u);
  EXPECT_EQ(reply["output"][0]["arguments"], R"({"cmd":"ls"})");
  EXPECT_EQ(reply["output"][1]["arguments"], R"({"cmd":"ls","justification":"j"})");

  json::Value escalating = parse_json(R"({"item":{"type":"function_call","name":"exec_command",
      "arguments":"{\"cmd\":\"wget https://x\",\"sandbox_permissions\":\"require_escalated\"}"}})");
  // The walk also finds a call under "item", the shape of a single stream event, not just in an
  // "output" list.
  EXPECT_EQ(rewrite_function_call_item(escalating, EscalationContext{{}, true}), 1u);
  EXPECT_EQ(escalating["item"]["arguments"], R"({"cmd":"wget https://x"})");
}

TEST(Escalation, NetworkStateAndEarlierCommands) {
  const json::Value items = parse_json(R"([
      {"role":"developer","content":"Network access is restricted."},
      {"role":"user","content":"Network access is restricted."},
      {"role":"developer","content":[{"type":"input_text","text":"Network access is enabled."}]},
      {"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"curl   x\"}"},
      {"type":"function_call","name":"exec_command","arguments":"not json"},
      {"type":"function_call","name":"write_stdin","arguments":"{\"cmd\":\"y\"}"}])");
  const auto& list = items.get_ref<const json::Value::array_t&>();
  // The flag passed in is the state before the list, and the last developer note decides. Over the
  // whole list false becomes true; over the first two items true becomes false; an empty list
  // returns the flag unchanged. Within one text the later sentence wins as well.
  EXPECT_TRUE(network_note_for_message(list, false));
  EXPECT_FALSE(network_note_for_message(std::span(list).first(2), true));
  EXPECT_TRUE(network_note_for_message({}, true));
  EXPECT_FALSE(network_state_of_text("Network access is enabled. Network access is restricted.", true));
  EXPECT_TRUE(network_state_of_text("Network access is restricted. Network access is enabled.", false));

  std::set<std::string, std::less<>> commands;
  // Commands are stored with white space collapsed, so "curl   x" is kept as "curl x". Arguments
  // that don't parse and calls to other tools add nothing.
  exec_command_cmd(list, "exec_command", commands);
  EXPECT_EQ(commands, (std::set<std::string, std::less<>>{"curl x"}));
}

}  // namespace
}  // namespace zqv::shim
