#pragma once
// The chat-completions dialect: the request builder (Responses request ->
// "/chat/completions" body) and the stream translator (chat completion
// chunks -> Responses events).
//
// Thought signatures that some upstreams attach to tool calls travel back to
// the agent in a reasoning item whose "encrypted_content" is
// "zqv:chat:" + {"m": model, "s": {call id: signature}}; the builder replays
// them only to the model named there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codex-responses-shim/dialect/out.hpp"
#include "codex-responses-shim/dialect/request_build.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "zqv-core/json/cut_text.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

inline constexpr std::string_view chat_signature_prefix = "zqv:chat:";
inline constexpr std::string_view missing_call_result_text = "No result was recorded for this call.";

// The members of a chunk that hold a streamed text, which a server may cut
// inside a character (json::parse_piece).
inline constexpr std::string_view chat_streamed_members[] = {"content", "reasoning_content", "reasoning", "arguments"};

// The upstream body for a normalized, prepared Responses request. Never fails;
// what it cannot express it leaves out. Every assistant tool call is answered
// by exactly one tool message (a placeholder when the history has none).
RequestBuild build_chat_request(const json::Value& request);

// One Responses content part as a chat part (text or image_url), or none.
std::optional<json::Value> chat_content_part(const json::Value& part);

// One Responses "function" tool as a chat tool, or none for other tools.
std::optional<json::Value> chat_tool(const json::Value& tool);

// Translates one chat-completions reply into Responses events.
class ChatTranslator {
 public:
  explicit ChatTranslator(std::string model);

  // Feeds upstream bytes; returns the Responses event text they complete.
  std::string push(std::string_view bytes) { return std::move(push_events(bytes).text).take_flat(); }
  // The same with where each event ends.
  WrittenEvents push_events(std::string_view bytes);
  // The upstream body ended: handles an unterminated last event and ends the
  // reply (completed when a finish reason was seen, else failed).
  std::string finish() { return std::move(finish_events().text).take_flat(); }
  WrittenEvents finish_events();
  // An upstream event grew too long: the reply has failed, and later bytes
  // change nothing.
  bool overlong() const { return upstream_events_.overlong(); }
  // A reply that was not streamed (one chat completion object).
  static std::string translate_whole(std::string model, const json::Value& reply);

  void on_chunk(const json::Value& chunk);
  // A chunk that couldn't be read: the reply fails, and the piece waits for
  // the log (`take_unread`).
  void on_unread(std::string_view data, std::string why);
  void finish_response();
  std::optional<UnreadPiece> take_unread() { return std::exchange(unread_, std::nullopt); }

 private:
  struct StreamCall {
    std::optional<std::uint64_t> index;  // the upstream's "index", when its first delta had one
    std::string call_id;                 // sanitized
    std::size_t item = 0;
    json::CutText arguments;
  };

  void on_data(std::string_view data, bool utf8);
  // The item closed after what its text still held (`text`).
  void close_if_open(const std::optional<std::size_t>& item, json::CutText& text);
  // A delta's reasoning and content texts (none when it has none).
  // `content_needs_no_escapes` as `ResponsesEvents::delta` takes it.
  void on_texts(std::optional<std::string_view> reasoning, std::optional<std::string_view> content,
                bool content_needs_no_escapes = false);
  void on_tool_call_delta(const json::Value& element);
  StreamCall& find_or_open_call(const std::optional<std::uint64_t>& index, const std::optional<std::string>& id,
                                const json::Value& element);
  StreamCall& open_call(const std::optional<std::uint64_t>& index, std::string_view given_id,
                        const json::Value& element);

  std::optional<std::size_t> message_item_;
  std::optional<std::size_t> reasoning_item_;
  json::CutText message_text_;
  json::CutText reasoning_text_;
  std::optional<UnreadPiece> unread_;
  ResponsesEvents events_;
  SseSplitter upstream_events_;
  std::string model_;
  std::vector<StreamCall> calls_;
  std::vector<std::pair<std::string, std::string>> signatures_;
  std::optional<std::string> finish_reason_;
  std::optional<json::Value> usage_;
};

}  // namespace zqv::shim
