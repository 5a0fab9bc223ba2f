#include "codex-responses-shim/dialect/out.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "zqv-core/json/format.hpp"
#include "zqv-core/json/writer.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::shim {
namespace {

std::atomic<std::uint64_t> id_counter{0};

std::uint64_t seconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

json::Value text_part(std::string_view text) {
  return {{"annotations", json::Value::array()}, {"text", text}, {"type", "output_text"}};
}

json::Value summary_part(std::string_view text) { return {{"text", text}, {"type", "summary_text"}}; }

// Message texts from this size on are lent to the closing events, not copied.
constexpr std::size_t lent_text_size = 4096;

// One JSON object written member by member straight into a text, for the
// closing events: they repeat an item's whole text up to four times, and
// escaping and copying it through a JSON value each time was most of the
// cost of a long reply. Members must come in byte order of their keys, the
// order in which json::Value writes them, so every event reads the same.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }

  // A text already escaped for a JSON string, without its quotes.
  ObjectText& escaped(std::string_view key, std::string_view escaped_text) {
    name(key);
    out_ += '"';
    out_ += escaped_text;
    out_ += '"';
    return *this;
  }
  // The same, lent rather than copied when `parts` is given (it holds the
  // text written to) and the text is long: a closed item's text stays as
  // it is while the reply is sent.
  ObjectText& escaped(std::string_view key, std::string_view escaped_text, TextParts* parts) {
    if (parts == nullptr || escaped_text.size() < lent_text_size) return escaped(key, escaped_text);
    name(key);
    out_ += '"';
    parts->lend(escaped_text);
    out_ += '"';
    return *this;
  }
  ObjectText& text(std::string_view key, std::string_view value) {
    name(key);
    json::format::append_quoted(out_, value);
    return *this;
  }
  ObjectText& count(std::string_view key, std::uint64_t n) {
    name(key);
    json::format::append_u64(out_, n);
    return *this;
  }
  // Well-formed JSON text, written as it stands.
  ObjectText& raw(std::string_view key, std::string_view json_text) {
    name(key);
    out_ += json_text;
    return *this;
  }
  // A value that `write` appends to the text.
  template <class Write>
  ObjectText& with(std::string_view key, Write&& write) {
    name(key);
    write(out_);
    return *this;
  }
  void close() { out_ += '}'; }

 private:
  void name(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
};

json::Value open_item_object(const OutputItem& item) {
  switch (item.kind) {
    case OutputItemKind::message:
      return {{"content", json::Value::array()},
              {"id", item.id},
              {"role", "assistant"},
              {"status", "in_progress"},
              {"type", "message"}};
    case OutputItemKind::reasoning: return {{"id", item.id}, {"summary", json::Value::array()}, {"type", "reasoning"}};
    case OutputItemKind::function_call: break;
  }
  return {{"arguments", ""},   {"call_id", item.call_id}, {"id", item.id},
          {"name", item.name}, {"status", "in_progress"}, {"type", "function_call"}};
}

// Arguments made only of white space mean "no arguments" to the agent.
std::string_view call_arguments(const OutputItem& item) {
  return item.only_space ? std::string_view("{}") : std::string_view(item.escaped);
}

// The content part of a message or the summary part of a reasoning item.
// `lend_to` (holding `out`) takes the text of a message as a view.
void append_part(std::string& out, const OutputItem& item, TextParts* lend_to) {
  if (item.kind == OutputItemKind::message) {
    ObjectText(out).raw("annotations", "[]").escaped("text", item.escaped, lend_to).text("type", "output_text").close();
  } else {
    ObjectText(out).escaped("text", item.escaped).text("type", "summary_text").close();
  }
}

// A closed item as the done event and the final response give it.
void append_final_item(std::string& out, const OutputItem& item, TextParts* lend_to) {
  switch (item.kind) {
    case OutputItemKind::message:
      ObjectText(out)
          .with("content",
                [&](std::string& text) {
                  text += '[';
                  append_part(text, item, lend_to);
                  text += ']';
                })
          .text("id", item.id)
          .text("role", "assistant")
          .text("status", "completed")
          .text("type", "message")
          .close();
      return;
    case OutputItemKind::reasoning: {
      ObjectText object(out);
      if (item.encrypted_content) object.text("encrypted_content", *item.encrypted_content);
      object.text("id", item.id)
          .with("summary",
                [&](std::string& text) {
                  text += '[';
                  if (!item.escaped.empty()) append_part(text, item, nullptr);
                  text += ']';
                })
          .text("type", "reasoning")
          .close();
      return;
    }
    case OutputItemKind::function_call:
      ObjectText(out)
          .escaped("arguments", call_arguments(item))
          .text("call_id", item.call_id)
          .text("id", item.id)
          .text("name", item.name)
          .text("status", "completed")
          .text("type", "function_call")
          .close();
      return;
  }
}

// More than an event's or an item's own members and ids take, escapes aside.
constexpr std::size_t event_room = 256;

// The bytes of an item's text its events copy: a long message text is lent
// (see `lent_text_size`).
std::size_t copied_text_size(const OutputItem& item) {
  return item.kind == OutputItemKind::message && item.escaped.size() >= lent_text_size ? 0 : item.escaped.size();
}

// Room for an item as a final item, and for its closing events.
std::size_t final_item_room(const OutputItem& item) {
  return copied_text_size(item) + item.id.size() + item.call_id.size() + item.name.size() +
         (item.encrypted_content ? item.encrypted_content->size() : 0) + event_room;
}
std::size_t closing_room(const OutputItem& item) { return 3 * (copied_text_size(item) + item.id.size() + event_room); }

}  // namespace

std::uint64_t nanoseconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

std::string make_id(std::string_view prefix) {
  const std::uint64_t counter = id_counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{}_{:x}{:04x}", prefix, nanoseconds_since_epoch(), counter);
}

json::Value usage_object(std::uint64_t input, std::uint64_t cached, std::uint64_t output, std::uint64_t reasoning) {
  return {{"input_tokens", input},
          {"input_tokens_details", {{"cached_tokens", std::min(cached, input)}}},
          {"output_tokens", output},
          {"output_tokens_details", {{"reasoning_tokens", std::min(reasoning, output)}}},
          {"total_tokens", input + output}};
}

ResponsesEvents::ResponsesEvents(std::string model)
    : id_(make_id("resp")), model_(std::move(model)), created_at_(seconds_since_epoch()) {}

void ResponsesEvents::push_event(json::Value event) {
  const std::string type = event.value("type", std::string());
  event["sequence_number"] = sequence_number_++;
  begin_event(type);
  json::CompactWriter writer(std::move(output_.own()));
  writer.value(event);
  output_.own() = writer.take();
  end_event();
}

void ResponsesEvents::begin_event(std::string_view type, bool message_text) {
  event_start_ = output_.size() + pending_lent_;
  event_lent_start_ = output_.lent_size() + pending_lent_;
  message_text_ = message_text;
  output_.own() += "event: ";
  output_.own() += type;
  output_.own() += "\ndata: ";
}

void ResponsesEvents::end_event() {
  output_.own() += "\n\n";
  written_.push_back({output_.size() + pending_lent_ - event_start_,
                      output_.lent_size() + pending_lent_ - event_lent_start_, message_text_});
}

json::Value ResponsesEvents::response_object(std::string_view status) const {
  return {{"created_at", created_at_},      {"id", id_},       {"model", model_}, {"object", "response"},
          {"output", json::Value::array()}, {"status", status}};
}

void ResponsesEvents::created() {
  if (created_sent_) return;
  created_sent_ = true;
  json::Value response = response_object("in_progress");
  push_event({{"type", "response.created"}, {"response", response}});
  push_event({{"type", "response.in_progress"}, {"response", std::move(response)}});
}

std::size_t ResponsesEvents::open_item(OutputItemKind kind, std::string_view id_prefix, std::string_view call_id,
                                       std::string_view name) {
  created();
  const std::size_t index = items_.size();
  OutputItem& item = items_.emplace_back();
  item.id = make_id(id_prefix);
  item.call_id = call_id;
  item.name = name;
  item.kind = kind;
  if (finished_) return index;  // nothing may follow the closing event
  push_event({{"type", "response.output_item.added"}, {"item", open_item_object(item)}, {"output_index", index}});
  if (kind == OutputItemKind::message) {
    push_event({{"type", "response.content_part.added"},
                {"content_index", 0},
                {"item_id", item.id},
                {"output_index", index},
                {"part", text_part("")}});
  }
  return index;
}

void ResponsesEvents::delta(std::size_t index, std::string_view text, bool needs_no_escapes) {
  if (finished_ || index >= items_.size() || text.empty() || !items_[index].open()) return;
  OutputItem& item = items_[index];
  const bool first = item.escaped.empty();
  if (item.kind == OutputItemKind::function_call && item.only_space) item.only_space = text::trim_start(text).empty();
  if (item.kind == OutputItemKind::reasoning && first) {
    push_event({{"type", "response.reasoning_summary_part.added"},
                {"item_id", item.id},
                {"output_index", index},
                {"part", summary_part("")},
                {"summary_index", 0}});
  }
  push_delta(item, index, text, needs_no_escapes);
}

// Deltas are most of a reply's events, so they are written straight to the
// text in key order instead of going through a JSON value or a writer.
// The text is escaped once, here: the item keeps the escaped form for its
// closing events.
void ResponsesEvents::push_delta(OutputItem& item, std::size_t index, std::string_view text, bool needs_no_escapes) {
  const bool lent = item.kind == OutputItemKind::message && text.size() >= lent_text_size;
  output_.own().reserve(output_.own().size() + (lent ? 0 : text.size()) + item.id.size() + event_room);
  std::string_view type = "response.function_call_arguments.delta";
  if (item.kind == OutputItemKind::message) type = "response.output_text.delta";
  if (item.kind == OutputItemKind::reasoning) type = "response.reasoning_summary_text.delta";
  begin_event(type, item.kind == OutputItemKind::message);
  ObjectText object(output_.own());
  if (item.kind == OutputItemKind::message) object.count("content_index", 0);
  object.with("delta", [&](std::string& out) {
    if (lent) {
      // Escaped into the item's text only, which the event is lent.
      const std::size_t from = item.escaped.size();
      if (needs_no_escapes) {
        item.escaped += text;
      } else {
        json::format::append_escaped(item.escaped, text);
      }
      out += '"';
      pending_lends_.push_back({out.size(), index, from, item.escaped.size() - from});
      pending_lent_ += item.escaped.size() - from;
      out += '"';
      return;
    }
    const std::size_t quoted_at = out.size();
    json::format::append_quoted(out, text);
    item.escaped.append(out, quoted_at + 1, out.size() - quoted_at - 2);
  });
  object.text("item_id", item.id).count("output_index", index).count("sequence_number", sequence_number_++);
  if (item.kind == OutputItemKind::reasoning) object.count("summary_index", 0);
  object.text("type", type).close();
  end_event();
}

void ResponsesEvents::close_items(std::size_t index) {
  if (finished_ || index >= items_.size() || !items_[index].open()) return;
  // Its closing events repeat its text up to three times and the final
  // response once more: room for the whole end of the reply at once, rather
  // than one doubling after another, each a copy of a long text.
  output_.own().reserve(output_.own().size() + ending_room());
  OutputItem& item = items_[index];
  switch (item.kind) {
    case OutputItemKind::message: {
      constexpr std::string_view text_done = "response.output_text.done";
      begin_event(text_done, true);
      ObjectText(output_.own())
          .count("content_index", 0)
          .text("item_id", item.id)
          .count("output_index", index)
          .count("sequence_number", sequence_number_++)
          .escaped("text", item.escaped, &output_)
          .text("type", text_done)
          .close();
      end_event();
      constexpr std::string_view part_done = "response.content_part.done";
      begin_event(part_done, true);
      ObjectText(output_.own())
          .count("content_index", 0)
          .text("item_id", item.id)
          .count("output_index", index)
          .with("part", [&](std::string& out) { append_part(out, item, &output_); })
          .count("sequence_number", sequence_number_++)
          .text("type", part_done)
          .close();
      end_event();
      break;
    }
    case OutputItemKind::reasoning: {
      if (item.escaped.empty()) break;
      constexpr std::string_view text_done = "response.reasoning_summary_text.done";
      begin_event(text_done);
      ObjectText(output_.own())
          .text("item_id", item.id)
          .count("output_index", index)
          .count("sequence_number", sequence_number_++)
          .count("summary_index", 0)
          .escaped("text", item.escaped)
          .text("type", text_done)
          .close();
      end_event();
      constexpr std::string_view part_done = "response.reasoning_summary_part.done";
      begin_event(part_done);
      ObjectText(output_.own())
          .text("item_id", item.id)
          .count("output_index", index)
          .with("part", [&](std::string& out) { append_part(out, item, nullptr); })
          .count("sequence_number", sequence_number_++)
          .count("summary_index", 0)
          .text("type", part_done)
          .close();
      end_event();
      break;
    }
    case OutputItemKind::function_call: {
      constexpr std::string_view arguments_done = "response.function_call_arguments.done";
      begin_event(arguments_done);
      ObjectText(output_.own())
          .escaped("arguments", call_arguments(item))
          .text("item_id", item.id)
          .count("output_index", index)
          .count("sequence_number", sequence_number_++)
          .text("type", arguments_done)
          .close();
      end_event();
      break;
    }
  }
  constexpr std::string_view item_done = "response.output_item.done";
  begin_event(item_done, item.kind == OutputItemKind::message);
  ObjectText(output_.own())
      .with("item",
            [&](std::string& out) {
              append_final_item(out, item, item.kind == OutputItemKind::message ? &output_ : nullptr);
            })
      .count("output_index", index)
      .count("sequence_number", sequence_number_++)
      .text("type", item_done)
      .close();
  end_event();
  item.closed = true;
}

std::size_t ResponsesEvents::ending_room() const {
  // The final response: its own members, the usage and every item.
  std::size_t room = 4 * event_room + id_.size() + model_.size();
  for (const OutputItem& item : items_) room += final_item_room(item) + (item.open() ? closing_room(item) : 0);
  return room;
}

bool ResponsesEvents::is_open(std::size_t index) const { return index < items_.size() && items_[index].open(); }

void ResponsesEvents::set_encrypted_content(std::size_t index, std::string text) {
  if (index >= items_.size() || !items_[index].open()) return;
  if (items_[index].kind != OutputItemKind::reasoning) return;
  items_[index].encrypted_content = std::move(text);
}

void ResponsesEvents::completed(bool incomplete, std::optional<json::Value> usage) {
  if (finished_) return;
  created();
  // Room for every closing event at once: each item's text comes up to
  // four times more, and growing a long text step by step copies it again.
  output_.own().reserve(output_.own().size() + ending_room());
  for (std::size_t index = 0; index < items_.size(); ++index) close_items(index);
  finished_ = true;

  const std::string_view type = incomplete ? "response.incomplete" : "response.completed";
  const bool messages_only = std::all_of(items_.begin(), items_.end(),
                                         [](const OutputItem& item) { return item.kind == OutputItemKind::message; });
  begin_event(type, messages_only);
  output_.own() += "{\"response\":";
  ObjectText response(output_.own());
  response.count("created_at", created_at_).text("id", id_);
  if (incomplete) response.raw("incomplete_details", R"({"reason":"max_output_tokens"})");
  response.text("model", model_).text("object", "response").raw("output", "[");
  for (std::size_t index = 0; index < items_.size(); ++index) {
    if (index > 0) output_.own() += ',';
    append_final_item(output_.own(), items_[index], messages_only ? &output_ : nullptr);
  }
  output_.own() += ']';
  response.text("status", incomplete ? "incomplete" : "completed");
  if (usage) response.raw("usage", json::to_compact(*usage));
  response.close();
  output_.own() += ",\"sequence_number\":";
  json::format::append_u64(output_.own(), sequence_number_++);
  output_.own() += ",\"type\":";
  json::format::append_quoted(output_.own(), type);
  output_.own() += '}';
  end_event();
}

void ResponsesEvents::failed(std::string_view code, std::string_view message) {
  if (finished_) return;
  created();
  finished_ = true;
  json::Value response = response_object("failed");
  response["error"] = {{"code", code}, {"message", message}};
  push_event({{"type", "response.failed"}, {"response", std::move(response)}});
}

TextParts ResponsesEvents::take_parts() {
  for (const PendingLend& lend : pending_lends_) {
    output_.lend_at(lend.at, std::string_view(items_[lend.item].escaped).substr(lend.from, lend.size));
  }
  pending_lends_.clear();
  pending_lent_ = 0;
  return std::exchange(output_, TextParts());
}

std::string ResponsesEvents::take_output() {
  written_.clear();
  return take_parts().take_flat();
}

WrittenEvents ResponsesEvents::take_written() { return {take_parts(), std::exchange(written_, {})}; }

}  // namespace zqv::shim
