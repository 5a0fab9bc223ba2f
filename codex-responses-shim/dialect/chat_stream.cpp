// Chat-completions reply (stream or whole) -> Responses events.

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/detail/chat_chunk.hpp"
#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::shim {
namespace {

// A count that is missing, or that as_count can't read as a count, becomes 0, so a partial usage
// object still gives a full set of numbers.
std::uint64_t count_at(const json::Value& usage, std::initializer_list<std::string_view> keys) {
  return read::as_count(read::path(usage, keys)).value_or(0);
}

// The delta of the first choice: "delta", or "message" in a whole reply.
const json::Value* choice_delta(const json::Value& choice) {
  if (const json::Value* delta = read::member(choice, "delta"); delta != nullptr && delta->is_object()) {
    return delta;
  }
  if (const json::Value* message = read::member(choice, "message"); message != nullptr && message->is_object()) {
    return message;
  }
  return nullptr;
}

}  // namespace

// The class has to declare events_ before model_: members are initialised in declaration order,
// and events_ must read the name before the move empties it.
ChatTranslator::ChatTranslator(std::string model) : events_(model), model_(std::move(model)) {}

// The bytes may stop anywhere, even inside an event. upstream_events_ keeps the unfinished part
// between calls and runs the callback once an event is whole, so one call can translate several
// chunks or none.
WrittenEvents ChatTranslator::push_events(std::string_view bytes) {
  upstream_events_.feed(bytes, [this](std::string_view event) {
    std::string joined;
    if (auto data = sse_event_data_as_sent(event, joined)) on_data(*data, text::is_valid_utf8(*data));
  });
  if (upstream_events_.overlong()) events_.failed("server_error", overlong_event_message);
  return events_.take_written();
}

// The rest is read first because a stream may end without the blank line that closes its last
// event. After that, a finish reason seen earlier is enough to complete the reply without
// "[DONE]"; with none, the reply counts as cut short and fails.
WrittenEvents ChatTranslator::finish_events() {
  const std::string tail = upstream_events_.take_rest();
  std::string joined;
  if (auto data = sse_event_data_as_sent(tail, joined)) on_data(*data, text::is_valid_utf8(*data));
  if (!events_.finished()) {
    if (finish_reason_) {
      finish_response();
    } else {
      events_.failed("server_error", kCutShortMessage);
    }
  }
  return events_.take_written();
}

// A whole reply goes through on_chunk as if it were one big chunk, which works because
// choice_delta also accepts "message". There is no cut-short check on this path: a reply without a
// finish reason is completed too.
std::string ChatTranslator::translate_whole(std::string model, const json::Value& reply) {
  ChatTranslator translator(std::move(model));
  translator.on_chunk(reply);
  translator.finish_response();
  return translator.events_.take_output();
}

void ChatTranslator::on_data(std::string_view data, bool utf8) {
  // A full trim walks the whole text, so a chunk is first checked for the
  // marker at its start.
  const std::string_view start = field_value_start(data);
  if (start.starts_with("[DONE]") && text::trim(data) == "[DONE]") {
    finish_response();
    return;
  }
  // An event with nothing in its data carries no chunk.
  if (start.empty() && text::trim(data).empty()) return;
  // The skim takes UTF-8 only: a chunk with a character cut at the byte
  // level is read in full.
  if (auto delta = utf8 ? skim_chat_delta(data) : std::nullopt) {
    if (events_.finished()) return;
    events_.created();
    auto view = [](const std::optional<ChunkText>& text) {
      return text ? std::optional<std::string_view>(text->view()) : std::nullopt;
    };
    on_texts(view(delta->reasoning), view(delta->content), delta->content && delta->content->needs_no_escapes());
    // Copied into a string of its own, because finish_reason_ is read when the reply ends, long
    // after this chunk is gone.
    if (delta->finish_reason) finish_reason_ = std::string(delta->finish_reason->view());
    return;
  }
  auto chunk = read_event_data(data, chat_streamed_members);
  if (!chunk) {
    on_unread(data, chunk.error().message());
    return;
  }
  on_chunk(*chunk);
}

void ChatTranslator::on_unread(std::string_view data, std::string why) {
  if (events_.finished()) return;
  unread_ = unread_piece(data, std::move(why));
  events_.failed("server_error", kDamagedReplyMessage);
}

// CutText can hold back a character cut at the end of a piece. What it still holds has to go out
// as a last delta before the item closes. An item that was not opened or is already closed is
// skipped, so callers needn't check.
void ChatTranslator::close_if_open(const std::optional<std::size_t>& item, json::CutText& text) {
  if (!item || !events_.is_open(*item)) return;
  events_.delta(*item, text.end());
  events_.close_items(*item);
}

void ChatTranslator::on_chunk(const json::Value& chunk) {
  if (events_.finished()) return;
  // A null "error" is treated as absent. Any other value ends the reply here, even when the same
  // chunk has choices.
  if (const json::Value* error = read::member(chunk, "error"); error != nullptr && !error->is_null()) {
    const std::string* text = read::text(*error, "message");
    const std::string_view message = text != nullptr ? std::string_view(*text) : "The service reported an error.";
    events_.failed(is_context_overflow_text(message) ? "context_length_exceeded" : "server_error", message);
    return;
  }
  events_.created();

  // Usage is read before the choices because a chunk may carry it with an empty "choices" array,
  // which returns just below. A later usage object replaces an earlier one.
  if (const json::Value* usage = read::member(chunk, "usage"); usage != nullptr && usage->is_object()) {
    usage_ = usage_object(
        count_at(*usage, {"prompt_tokens"}), count_at(*usage, {"prompt_tokens_details", "cached_tokens"}),
        count_at(*usage, {"completion_tokens"}), count_at(*usage, {"completion_tokens_details", "reasoning_tokens"}));
  }

  const auto* choices = read::array(chunk, "choices");
  if (choices == nullptr || choices->empty()) return;
  const json::Value& choice = choices->front();
  // Stands in for a missing delta, so a choice that has nothing but a finish reason still reaches
  // the last line of this method.
  static const json::Value no_delta = json::Value::object();
  const json::Value* found = choice_delta(choice);
  const json::Value& delta = found != nullptr ? *found : no_delta;

  // "reasoning_content" wins whenever it is present, even when it is empty.
  const json::Value* reasoning = read::member(delta, "reasoning_content");
  if (reasoning == nullptr) reasoning = read::member(delta, "reasoning");
  auto view = [](const std::string* text) {
    return text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  on_texts(view(read::as_text(reasoning)), view(read::text(delta, "content")));

  // Reasoning and message text are closed before the calls are handled, so their items end ahead
  // of the call items opened here. Content that comes later gets a new message item.
  if (const auto* tool_calls = read::array(delta, "tool_calls")) {
    close_if_open(reasoning_item_, reasoning_text_);
    close_if_open(message_item_, message_text_);
    for (const json::Value& element : *tool_calls) on_tool_call_delta(element);
  }

  // Only noted, not acted on: chunks may still follow, such as "stop", then usage, then "[DONE]".
  // Completing here would lose that usage.
  if (const std::string* reason = read::text(choice, "finish_reason")) finish_reason_ = *reason;
}

// Reasoning goes first, so a chunk with both texts closes the reasoning item before its message
// text is written. Empty texts open no item; otherwise an opening chunk with "content": "" would
// produce an empty message.
void ChatTranslator::on_texts(std::optional<std::string_view> reasoning, std::optional<std::string_view> content,
                              bool content_needs_no_escapes) {
  if (reasoning && !reasoning->empty()) {
    if (!reasoning_item_) reasoning_item_ = events_.open_item(OutputItemKind::reasoning, "rs", "", "");
    events_.delta(*reasoning_item_, reasoning_text_.add(*reasoning));
  }
  if (content && !content->empty()) {
    close_if_open(reasoning_item_, reasoning_text_);
    // The message may have been closed by tool calls in between, and then the text goes on in a
    // fresh item.
    if (!message_item_ || !events_.is_open(*message_item_)) {
      message_item_ = events_.open_item(OutputItemKind::message, "msg", "", "");
    }
    // What the joining adds to a text (U+FFFD, a character whole again)
    // needs no escapes either.
    events_.delta(*message_item_, message_text_.add(*content), content_needs_no_escapes);
  }
}

// A call usually comes in pieces: the first has the id and name, later ones an index and a
// fragment of the arguments. An empty id counts as no id, so it can't start a call of its own.
void ChatTranslator::on_tool_call_delta(const json::Value& element) {
  const std::optional<std::uint64_t> index = read::count(element, "index");
  std::optional<std::string> id;
  if (const std::string* given = read::text(element, "id"); given != nullptr && !given->empty()) id = *given;

  StreamCall& call = find_or_open_call(index, id, element);
  if (const std::string* arguments = read::as_text(read::path(element, {"function", "arguments"}))) {
    events_.delta(call.item, call.arguments.add(*arguments));
  }
  if (const std::string* signature =
          read::as_text(read::path(element, {"extra_content", "google", "thought_signature"}))) {
    // Held until finish_response, which sends the signatures of all calls together in one item.
    signatures_.emplace_back(call.call_id, *signature);
  }
}

// The index decides when there is one, then the id, and a piece with neither continues the latest
// call. For example, index 0 with id "a" opens a call, and index 0 without an id finds it again;
// index 1 opens a second.
ChatTranslator::StreamCall& ChatTranslator::find_or_open_call(const std::optional<std::uint64_t>& index,
                                                              const std::optional<std::string>& id,
                                                              const json::Value& element) {
  if (index) {
    for (StreamCall& call : calls_) {
      if (call.index == index) return call;
    }
  } else if (id) {
    // Stored ids have been through sanitize_tool_name, so the incoming one must be too, or a
    // changed id would open a duplicate call.
    const std::string wanted = sanitize_tool_name(*id);
    for (StreamCall& call : calls_) {
      if (call.call_id == wanted) return call;
    }
  } else if (!calls_.empty()) {
    return calls_.back();
  }
  return open_call(index, id ? std::string_view(*id) : std::string_view(), element);
}

// The name is taken from the piece that opens the call; later pieces add arguments and signatures.
// The same call_id goes into the event and into StreamCall, which keeps signatures tied to the id
// the client sees.
ChatTranslator::StreamCall& ChatTranslator::open_call(const std::optional<std::uint64_t>& index,
                                                      std::string_view given_id, const json::Value& element) {
  const std::string call_id = sanitize_tool_name(given_id.empty() ? make_id("call") : std::string(given_id));
  const std::string* name = read::as_text(read::path(element, {"function", "name"}));
  const std::size_t item = events_.open_item(OutputItemKind::function_call, "fc", call_id,
                                             name != nullptr ? std::string_view(*name) : std::string_view());
  return calls_.emplace_back(StreamCall{index, call_id, item, {}});
}

// Both "[DONE]" and the end of the stream can lead here, so a finished reply is left alone. Calls
// stay open until this point because fragments of several calls may alternate.
void ChatTranslator::finish_response() {
  if (events_.finished()) return;
  close_if_open(reasoning_item_, reasoning_text_);
  close_if_open(message_item_, message_text_);
  for (StreamCall& call : calls_) close_if_open(call.item, call.arguments);

  if (!signatures_.empty()) {
    json::Value by_call = json::Value::object();
    // If a call sent more than one signature, the last one is kept.
    for (const auto& [call_id, signature] : signatures_) by_call[call_id] = signature;
    const std::size_t item = events_.open_item(OutputItemKind::reasoning, "rs", "", "");
    std::string carried(chat_signature_prefix);
    carried += json::to_compact(json::Value{{"m", model_}, {"s", std::move(by_call)}});
    events_.set_encrypted_content(item, std::move(carried));
    events_.close_items(item);
  }
  // The first argument is true only for "length", a reply stopped by its token limit. Other
  // reasons, or none, give false.
  events_.completed(finish_reason_ == "length", usage_);
}

}  // namespace zqv::shim
