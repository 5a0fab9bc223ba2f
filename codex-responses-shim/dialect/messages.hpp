#pragma once
// The Messages dialect: the request builder (Responses request ->
// "/v1/messages" body) and the stream translator (Messages events ->
// Responses events).
//
// Thinking blocks travel through the agent's history inside reasoning items
// whose "encrypted_content" is "zqv:anthropic:" + {"b": block, "h": prefix
// hash in 16 hex digits, "m": model}. A block is replayed only while the
// prompt before it is unchanged, which the running prompt hash proves: the
// translator stamps each thinking block with the hash at its start, and the
// builder recomputes the same hash over the replayed conversation.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codex-responses-shim/dialect/out.hpp"
#include "codex-responses-shim/dialect/request_build.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "zqv-core/json/cut_text.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

inline constexpr std::string_view thinking_carrier_prefix = "zqv:anthropic:";

enum class MessagesRole : std::uint8_t { user = 0, assistant = 1 };

// The upstream body for a normalized, prepared Responses request, the prompt
// hash for the translator, and whether earlier thinking was replayed. Never
// fails; what it cannot express it leaves out.
RequestBuild build_messages_request(const json::Value& request);

// The body without thinking blocks (and without messages left empty), for the
// one resend after an upstream refused replayed thinking. None when the body
// isn't a JSON object with a "messages" array.
std::optional<std::string> strip_thinking_from_messages_body(std::string_view body);

// Parts whose "type" is "input_image", and all the others, each in order.
struct ImageSplit {
  std::vector<json::Value> images;
  std::vector<json::Value> others;
};
ImageSplit split_image_parts(std::vector<json::Value> parts);

// Single conversions used by the builder (each gives a block object or none).
std::optional<json::Value> messages_tool(const json::Value& tool);
std::optional<json::Value> messages_content_block(const json::Value& part, MessagesRole role);
std::optional<json::Value> messages_text_block(const json::Value& part);
std::optional<json::Value> messages_image_block(const json::Value& part);
std::optional<json::Value> messages_file_block(const json::Value& part);

// 64-bit FNV-1a over length-prefixed pieces.
inline constexpr std::uint64_t prompt_hash_basis = 0xcbf29ce484222325ull;
std::uint64_t hash_piece(std::uint64_t hash, std::string_view piece);
// Feeds one block (as its compact JSON) with its turn's role into the hash.
std::uint64_t hash_messages_block(std::uint64_t hash, MessagesRole role, const json::Value& block);

// Hex digits (either case, optional leading "+") that fit in 64 bits.
std::optional<std::uint64_t> parse_hex_u64(std::string_view text);

// "zqv:anthropic:" + {"b": block, "h": 16 hex digits, "m": model}.
std::string encode_thinking_content(const json::Value& block, std::uint64_t prefix_hash, std::string_view model);

class MessagesTranslator {
 public:
  MessagesTranslator(std::string model, std::uint64_t prompt_hash);

  // Feeds upstream bytes; returns the Responses event text they complete.
  std::string push(std::string_view bytes) { return std::move(push_events(bytes).text).take_flat(); }
  // The same with where each event ends.
  WrittenEvents push_events(std::string_view bytes);
  // The upstream stream ended: handles an unterminated last event; a reply
  // that never reached "message_stop" fails.
  std::string finish() { return std::move(finish_events().text).take_flat(); }
  WrittenEvents finish_events();
  // An upstream event grew too long: the reply has failed, and later bytes
  // change nothing.
  bool overlong() const { return upstream_events_.overlong(); }
  // A whole (unstreamed) Messages reply, replayed as the stream it stands for.
  static std::string translate_whole(std::string model, std::uint64_t prompt_hash, const json::Value& reply);

  void on_event(std::string_view data);
  std::optional<UnreadPiece> take_unread() { return std::exchange(unread_, std::nullopt); }

  std::uint64_t prompt_hash() const { return prompt_hash_; }

 private:
  struct TextBlock {
    std::string text;
    std::size_t item;
    json::CutText cut;
  };
  struct ThinkingBlock {
    std::string thinking;
    std::string signature;
    std::size_t item;
    std::uint64_t prefix_hash;
    json::CutText cut;
  };
  struct RedactedBlock {
    std::string data;
    std::uint64_t prefix_hash;
  };
  struct ToolUseBlock {
    std::string call_id;
    std::string name;
    std::string arguments;
    std::size_t item;
    json::CutText cut;
  };
  using OpenBlock = std::variant<TextBlock, ThinkingBlock, RedactedBlock, ToolUseBlock>;

  void on_parsed_event(const json::Value& event);
  // A block's streamed `piece` added to its `text` and its item, whole
  // characters only (`cut`).
  void stream_text(json::CutText& cut, std::string& text, std::size_t item, std::string_view piece);
  void on_block_start(std::uint64_t index, const json::Value& block);
  void on_delta(std::uint64_t index, const json::Value& delta);
  void close_block(std::uint64_t index);
  void finish_message();
  void read_usage(const json::Value& usage);

  ResponsesEvents events_;
  SseSplitter upstream_events_;
  std::string model_;
  std::optional<std::string> stop_reason_;
  std::map<std::uint64_t, OpenBlock> blocks_;
  std::uint64_t prompt_hash_;
  std::uint64_t input_tokens_ = 0;
  std::uint64_t cache_read_input_tokens_ = 0;
  std::uint64_t cache_creation_input_tokens_ = 0;
  std::uint64_t output_tokens_ = 0;
  std::optional<UnreadPiece> unread_;
};

inline MessagesTranslator new_messages_translator(std::string model, std::uint64_t prompt_hash) {
  return MessagesTranslator(std::move(model), prompt_hash);
}

}  // namespace zqv::shim
