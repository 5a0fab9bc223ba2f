// Messages reply (stream or whole) -> Responses events.

#include <fmt/format.h>

#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/dialect/messages.hpp"
#include "codex-responses-shim/dialect/routing.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::shim {
namespace {

// The members of an event that hold a streamed text, which a server may cut
// inside a character (json::parse_piece).
constexpr std::string_view streamed_members[] = {"text", "thinking", "partial_json"};

std::string text_or_empty(const json::Value& value, std::string_view key) {
  return std::string(read::text_or_empty(value, key));
}

// The failure code the agent knows for an upstream "error" event.
std::string_view error_code(const json::Value& error, std::string_view message) {
  // The message text is tested before the type, so a context overflow gets its own code whatever
  // type it came with. A missing or unfamiliar type ends as server_error.
  if (is_context_overflow_text(message)) return "context_length_exceeded";
  const std::string_view type = read::text_or_empty(error, "type");
  if (type == "rate_limit_error") return "rate_limit_exceeded";
  if (type == "overloaded_error") return "server_is_overloaded";
  return "server_error";
}

}  // namespace

// Packs a whole thinking block into one string that travels as a reasoning item's encrypted
// content: the prefix, then compact JSON with the block, the hash of what came before it and the
// model. The hash is written as text of fixed width, so 255 becomes "00000000000000ff".
std::string encode_thinking_content(const json::Value& block, std::uint64_t prefix_hash, std::string_view model) {
  std::string carried(thinking_carrier_prefix);
  carried += json::to_compact(json::Value{{"b", block}, {"h", fmt::format("{:016x}", prefix_hash)}, {"m", model}});
  return carried;
}

// Members are initialized in the order the class declares them, so events_ has to stay declared
// ahead of model_; otherwise it would be built from a string already moved from.
MessagesTranslator::MessagesTranslator(std::string model, std::uint64_t prompt_hash)
    : events_(model), model_(std::move(model)), prompt_hash_(prompt_hash) {}

// Takes bytes cut at any point. Each event they complete goes through on_event, and the return
// value holds only what was written since the last take.
WrittenEvents MessagesTranslator::push_events(std::string_view bytes) {
  upstream_events_.feed(bytes, [this](std::string_view event) {
    std::string joined;
    if (auto data = sse_event_data_as_sent(event, joined)) on_event(*data);
  });
  if (upstream_events_.overlong()) events_.failed("server_error", overlong_event_message);
  return events_.take_written();
}

// Call once the upstream has ended. A last event that lacks its closing blank line is still
// handled, so a message_stop left there ends the reply normally; if no closing event has been
// written after that, the reply fails as cut short.
WrittenEvents MessagesTranslator::finish_events() {
  const std::string tail = upstream_events_.take_rest();
  std::string joined;
  if (auto data = sse_event_data_as_sent(tail, joined)) on_event(*data);
  if (!events_.finished()) events_.failed("server_error", kCutShortMessage);
  return events_.take_written();
}

// Replays a whole reply through the streaming handlers, so both forms yield the same kinds of
// events and the same hashes. Blocks are opened, filled and closed one at a time, in content
// order.
std::string MessagesTranslator::translate_whole(std::string model, std::uint64_t prompt_hash,
                                                const json::Value& reply) {
  MessagesTranslator translator(std::move(model), prompt_hash);
  const json::Value* usage = read::member(reply, "usage");
  const json::Value usage_value = usage != nullptr ? *usage : json::Value();
  translator.on_event(json::to_compact(json::Value{{"message", {{"usage", usage_value}}}, {"type", "message_start"}}));

  if (const auto* content = read::array(reply, "content")) {
    for (std::uint64_t i = 0; i < content->size(); ++i) {
      const json::Value& block = (*content)[i];
      const std::string_view type = read::text_or_empty(block, "type");
      json::Value start = block;
      json::Value delta;
      if (type == "text") {
        // Blanked because on_block_start streams any text found in the start block; left in place,
        // the text would come out twice, once from the start and once from the delta.
        start["text"] = "";
        delta = {{"text", text_or_empty(block, "text")}, {"type", "text_delta"}};
      } else if (type == "thinking") {
        start["thinking"] = "";
        delta = {{"thinking", text_or_empty(block, "thinking")}, {"type", "thinking_delta"}};
      } else if (type == "tool_use") {
        // The input goes out as JSON text in a single delta, since on_block_start takes only the
        // id and name from a tool_use block.
        const json::Value* input = read::member(block, "input");
        delta = {{"partial_json", json::to_compact(input != nullptr ? *input : json::Value())},
                 {"type", "input_json_delta"}};
      }
      translator.on_block_start(i, start);
      // Other block types have no delta. A redacted_thinking block is complete from its start,
      // where its data is read.
      if (!delta.is_null()) translator.on_delta(i, delta);
      translator.close_block(i);
    }
  }

  const json::Value* stop_reason = read::member(reply, "stop_reason");
  // Gives the stop reason before finish_message reads it. Repeating the usage does no harm,
  // because read_usage overwrites its counts and does not add to them.
  translator.on_event(
      json::to_compact(json::Value{{"delta", {{"stop_reason", stop_reason != nullptr ? *stop_reason : json::Value()}}},
                                   {"type", "message_delta"},
                                   {"usage", usage_value}}));
  translator.finish_message();
  return translator.events_.take_output();
}

void MessagesTranslator::on_event(std::string_view data) {
  // An event with nothing in its data carries nothing.
  if (text::trim(data).empty()) return;
  auto event = read_event_data(data, streamed_members);
  if (!event) {
    // The reply is not what the service sent without it.
    if (events_.finished()) return;
    // Reached only while the reply is still open: unreadable data after the closing event is
    // ignored and leaves unread_ as it was.
    unread_ = unread_piece(data, event.error().message());
    events_.failed("server_error", kDamagedReplyMessage);
    return;
  }
  on_parsed_event(*event);
}

// Holds back a character cut at the end of a piece until the next piece completes it. The block's
// text and the delta get the same bytes, so the deltas joined always equal the text that is later
// hashed or encoded. When the whole piece is held back, events_.delta gets an empty text and
// writes nothing.
void MessagesTranslator::stream_text(json::CutText& cut, std::string& text, std::size_t item, std::string_view piece) {
  const std::string_view whole = cut.add(piece);
  text += whole;
  events_.delta(item, whole);
}

void MessagesTranslator::on_parsed_event(const json::Value& event) {
  // Nothing may follow the closing event of the reply.
  if (events_.finished()) return;
  const std::string_view type = read::text_or_empty(event, "type");
  auto index = [&] { return read::count(event, "index").value_or(0); };
  // Static, so that the reference member() returns for an absent key stays valid after the lambda
  // ends.
  static const json::Value none;
  auto member = [&](std::string_view key) -> const json::Value& {
    const json::Value* found = read::member(event, key);
    return found != nullptr ? *found : none;
  };

  if (type == "message_start") {
    events_.created();
    if (const json::Value* usage = read::path(event, {"message", "usage"})) read_usage(*usage);
  } else if (type == "content_block_start") {
    on_block_start(index(), member("content_block"));
  } else if (type == "content_block_delta") {
    on_delta(index(), member("delta"));
  } else if (type == "content_block_stop") {
    close_block(index());
  } else if (type == "message_delta") {
    // Only stored here; finish_message acts on it once the message stops. A null or absent reason
    // keeps the earlier one.
    if (const std::string* reason = read::as_text(read::path(event, {"delta", "stop_reason"}))) {
      stop_reason_ = *reason;
    }
    read_usage(member("usage"));
  } else if (type == "message_stop") {
    finish_message();
  } else if (type == "error") {
    const json::Value& error = member("error");
    const std::string* text = read::text(error, "message");
    const std::string_view message = text != nullptr ? std::string_view(*text) : "The service reported an error.";
    events_.failed(error_code(error, message), message);
  }
}

// The last count given wins, and an absent one keeps its value. With input 100 and output 1 at
// message_start, then only output 42 at message_delta, the result is input 100 and output 42.
void MessagesTranslator::read_usage(const json::Value& usage) {
  auto take = [&](std::string_view key, std::uint64_t& stored) {
    if (auto n = read::count(usage, key)) stored = *n;
  };
  take("input_tokens", input_tokens_);
  take("cache_read_input_tokens", cache_read_input_tokens_);
  take("cache_creation_input_tokens", cache_creation_input_tokens_);
  take("output_tokens", output_tokens_);
}

// Opens the output item at once for text, thinking and tool_use, so their items stand in the order
// the blocks start. A block of another type is not recorded, and later deltas or a stop for its
// index then find nothing and are dropped.
void MessagesTranslator::on_block_start(std::uint64_t index, const json::Value& block) {
  const std::string_view type = read::text_or_empty(block, "type");
  if (type == "text") {
    const std::size_t item = events_.open_item(OutputItemKind::message, "msg", "", "");
    TextBlock opened{std::string(), item, {}};
    stream_text(opened.cut, opened.text, item, read::text_or_empty(block, "text"));
    blocks_.insert_or_assign(index, std::move(opened));
  } else if (type == "thinking") {
    const std::size_t item = events_.open_item(OutputItemKind::reasoning, "rs", "", "");
    // Keeps the hash as it stands when the block opens, so blocks closed later do not change what
    // this one is tied to.
    ThinkingBlock opened{std::string(), text_or_empty(block, "signature"), item, prompt_hash_, {}};
    stream_text(opened.cut, opened.thinking, item, read::text_or_empty(block, "thinking"));
    blocks_.insert_or_assign(index, std::move(opened));
  } else if (type == "redacted_thinking") {
    // No item is opened yet: nothing is streamed for this block, and close_block opens, fills and
    // closes its item in one go.
    blocks_.insert_or_assign(index, RedactedBlock{text_or_empty(block, "data"), prompt_hash_});
  } else if (type == "tool_use") {
    const std::string call_id = sanitize_tool_name(read::text_or_empty(block, "id"));
    std::string name = text_or_empty(block, "name");
    const std::size_t item = events_.open_item(OutputItemKind::function_call, "fc", call_id, name);
    blocks_.insert_or_assign(index, ToolUseBlock{call_id, std::move(name), std::string(), item, {}});
  }
}

// A delta whose type does not fit the open block is ignored, as is any delta for a redacted block.
void MessagesTranslator::on_delta(std::uint64_t index, const json::Value& delta) {
  auto found = blocks_.find(index);
  if (found == blocks_.end()) return;
  const std::string_view type = read::text_or_empty(delta, "type");
  std::visit(
      [&](auto& block) {
        using Block = std::decay_t<decltype(block)>;
        if constexpr (std::is_same_v<Block, TextBlock>) {
          if (type != "text_delta") return;
          stream_text(block.cut, block.text, block.item, read::text_or_empty(delta, "text"));
        } else if constexpr (std::is_same_v<Block, ThinkingBlock>) {
          if (type == "thinking_delta") {
            stream_text(block.cut, block.thinking, block.item, read::text_or_empty(delta, "thinking"));
          } else if (type == "signature_delta") {
            // The signature is gathered but never streamed; it reaches the agent only inside the
            // encrypted content written at close.
            block.signature += read::text_or_empty(delta, "signature");
          }
        } else if constexpr (std::is_same_v<Block, ToolUseBlock>) {
          if (type != "input_json_delta") return;
          stream_text(block.cut, block.arguments, block.item, read::text_or_empty(delta, "partial_json"));
        }
      },
      found->second);
}

// Takes the block out of the map before working on it, so a second close of the same index does
// nothing. Text and tool_use blocks advance prompt_hash_ here, while thinking blocks leave it
// alone: a thinking block opened after a text block has closed carries a hash that includes that
// text.
void MessagesTranslator::close_block(std::uint64_t index) {
  auto found = blocks_.find(index);
  if (found == blocks_.end()) return;
  OpenBlock open = std::move(found->second);
  blocks_.erase(found);
  // A character its text still held goes first, as U+FFFD.
  auto end_text = [&](json::CutText& cut, std::string& text, std::size_t item) {
    const std::string_view rest = cut.end();
    text += rest;
    events_.delta(item, rest);
  };
  std::visit(
      [&](auto& block) {
        using Block = std::decay_t<decltype(block)>;
        if constexpr (std::is_same_v<Block, TextBlock>) {
          end_text(block.cut, block.text, block.item);
          events_.close_items(block.item);
          if (!block.text.empty()) {
            prompt_hash_ =
                hash_messages_block(prompt_hash_, MessagesRole::assistant, {{"text", block.text}, {"type", "text"}});
          }
        } else if constexpr (std::is_same_v<Block, ThinkingBlock>) {
          end_text(block.cut, block.thinking, block.item);
          const json::Value thinking = {
              {"signature", block.signature}, {"thinking", block.thinking}, {"type", "thinking"}};
          // Must come before close_items, since set_encrypted_content ignores an item that is
          // already closed.
          events_.set_encrypted_content(block.item, encode_thinking_content(thinking, block.prefix_hash, model_));
          events_.close_items(block.item);
        } else if constexpr (std::is_same_v<Block, RedactedBlock>) {
          const std::size_t item = events_.open_item(OutputItemKind::reasoning, "rs", "", "");
          const json::Value redacted = {{"data", block.data}, {"type", "redacted_thinking"}};
          events_.set_encrypted_content(item, encode_thinking_content(redacted, block.prefix_hash, model_));
          events_.close_items(item);
        } else {
          end_text(block.cut, block.arguments, block.item);
          events_.close_items(block.item);
          auto parsed = json::parse(block.arguments);
          // Only the hash uses this parsed form; the agent has already been sent the argument text
          // as it streamed. Arguments that are empty, unreadable or not an object count as {}.
          json::Value input = parsed && parsed->is_object() ? std::move(*parsed) : json::Value::object();
          prompt_hash_ = hash_messages_block(
              prompt_hash_, MessagesRole::assistant,
              {{"id", block.call_id}, {"input", std::move(input)}, {"name", block.name}, {"type", "tool_use"}});
        }
      },
      open);
}

// Closes blocks that never got their stop event, and does so before completed(), which would close
// the items but add neither a held character nor the encrypted content. The loop ends because each
// close_block erases its entry.
void MessagesTranslator::finish_message() {
  while (!blocks_.empty()) close_block(blocks_.begin()->first);
  // The input total here includes the cached tokens, which the service counts apart: input 10,
  // cache read 90 and cache creation 5 give 105 input tokens, 90 of them cached.
  const json::Value usage = usage_object(input_tokens_ + cache_read_input_tokens_ + cache_creation_input_tokens_,
                                         cache_read_input_tokens_, output_tokens_, 0);
  // Running out of output tokens is reported as an incomplete response that keeps its items,
  // whereas a full context window is a failure. Every other reason, or none at all, counts as
  // completed.
  if (stop_reason_ == "max_tokens") {
    events_.completed(true, usage);
  } else if (stop_reason_ == "model_context_window_exceeded") {
    events_.failed("context_length_exceeded", kContextOverflowMessage);
  } else {
    events_.completed(false, usage);
  }
}

}  // namespace zqv::shim
