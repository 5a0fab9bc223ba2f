#include "codex-responses-shim/dialect/out.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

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

json::Value summary_part(std::string_view text) {
  return {{"text", text}, {"type", "summary_text"}};
}

// Arguments made only of white space mean "no arguments" to the agent.
std::string final_arguments(const std::string& text) {
  return text::trim(text).empty() ? std::string("{}") : text;
}

json::Value open_item_object(const OutputItem& item) {
  switch (item.kind) {
    case OutputItemKind::message:
      return {{"content", json::Value::array()}, {"id", item.id}, {"role", "assistant"},
              {"status", "in_progress"}, {"type", "message"}};
    case OutputItemKind::reasoning:
      return {{"id", item.id}, {"summary", json::Value::array()}, {"type", "reasoning"}};
    case OutputItemKind::function_call:
      break;
  }
  return {{"arguments", ""}, {"call_id", item.call_id}, {"id", item.id}, {"name", item.name},
          {"status", "in_progress"}, {"type", "function_call"}};
}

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

json::Value usage_object(std::uint64_t input, std::uint64_t cached, std::uint64_t output,
                         std::uint64_t reasoning) {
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
  output_ += "event: ";
  output_ += type;
  output_ += "\ndata: ";
  // Written in place: the closing events repeat the whole text of the reply.
  json::CompactWriter writer(std::move(output_));
  writer.value(event);
  output_ = writer.take();
  output_ += "\n\n";
}

json::Value ResponsesEvents::response_object(std::string_view status) const {
  return {{"created_at", created_at_}, {"id", id_},       {"model", model_},
          {"object", "response"},      {"output", json::Value::array()}, {"status", status}};
}

void ResponsesEvents::created() {
  if (created_sent_) return;
  created_sent_ = true;
  json::Value response = response_object("in_progress");
  push_event({{"type", "response.created"}, {"response", response}});
  push_event({{"type", "response.in_progress"}, {"response", std::move(response)}});
}

std::size_t ResponsesEvents::open_item(OutputItemKind kind, std::string_view id_prefix,
                                       std::string_view call_id, std::string_view name) {
  created();
  const std::size_t index = items_.size();
  OutputItem& item = items_.emplace_back();
  item.id = make_id(id_prefix);
  item.call_id = call_id;
  item.name = name;
  item.kind = kind;
  if (finished_) return index;  // nothing may follow the closing event
  push_event({{"type", "response.output_item.added"}, {"item", open_item_object(item)},
              {"output_index", index}});
  if (kind == OutputItemKind::message) {
    push_event({{"type", "response.content_part.added"}, {"content_index", 0},
                {"item_id", item.id}, {"output_index", index}, {"part", text_part("")}});
  }
  return index;
}

void ResponsesEvents::delta(std::size_t index, std::string_view text) {
  if (finished_ || index >= items_.size() || text.empty() || !items_[index].open()) return;
  OutputItem& item = items_[index];
  const bool first = item.text.empty();
  item.text += text;
  if (item.kind == OutputItemKind::reasoning && first) {
    push_event({{"type", "response.reasoning_summary_part.added"}, {"item_id", item.id},
                {"output_index", index}, {"part", summary_part("")}, {"summary_index", 0}});
  }
  push_delta(item, index, text);
}

// Deltas are most of a reply's events, so they are written straight to the
// text in key order instead of going through a JSON value.
void ResponsesEvents::push_delta(const OutputItem& item, std::size_t index, std::string_view text) {
  std::string_view type = "response.function_call_arguments.delta";
  if (item.kind == OutputItemKind::message) type = "response.output_text.delta";
  if (item.kind == OutputItemKind::reasoning) type = "response.reasoning_summary_text.delta";
  output_ += "event: ";
  output_ += type;
  output_ += "\ndata: ";
  json::CompactWriter writer(std::move(output_));
  writer.begin_object();
  if (item.kind == OutputItemKind::message) {
    writer.key("content_index");
    writer.u64(0);
  }
  writer.key("delta");
  writer.string(text);
  writer.key("item_id");
  writer.string(item.id);
  writer.key("output_index");
  writer.u64(index);
  writer.key("sequence_number");
  writer.u64(sequence_number_++);
  if (item.kind == OutputItemKind::reasoning) {
    writer.key("summary_index");
    writer.u64(0);
  }
  writer.key("type");
  writer.string(type);
  writer.end_object();
  output_ = writer.take();
  output_ += "\n\n";
}

void ResponsesEvents::close_items(std::size_t index) {
  if (finished_ || index >= items_.size() || !items_[index].open()) return;
  OutputItem& item = items_[index];
  // Its closing events and the final response repeat its text up to four
  // times: room for all of them at once rather than one doubling after another.
  output_.reserve(output_.size() + 4 * item.text.size() + 1024);
  json::Value final_item;
  switch (item.kind) {
    case OutputItemKind::message: {
      push_event({{"type", "response.output_text.done"}, {"content_index", 0}, {"item_id", item.id},
                  {"output_index", index}, {"text", item.text}});
      json::Value part = text_part(item.text);
      push_event({{"type", "response.content_part.done"}, {"content_index", 0}, {"item_id", item.id},
                  {"output_index", index}, {"part", part}});
      final_item = {{"content", json::Value::array({std::move(part)})}, {"id", item.id},
                    {"role", "assistant"}, {"status", "completed"}, {"type", "message"}};
      break;
    }
    case OutputItemKind::reasoning: {
      json::Value summary = json::Value::array();
      if (!item.text.empty()) {
        push_event({{"type", "response.reasoning_summary_text.done"}, {"item_id", item.id},
                    {"output_index", index}, {"summary_index", 0}, {"text", item.text}});
        json::Value part = summary_part(item.text);
        push_event({{"type", "response.reasoning_summary_part.done"}, {"item_id", item.id},
                    {"output_index", index}, {"part", part}, {"summary_index", 0}});
        summary.push_back(std::move(part));
      }
      final_item = {{"id", item.id}, {"summary", std::move(summary)}, {"type", "reasoning"}};
      if (item.encrypted_content) final_item["encrypted_content"] = *item.encrypted_content;
      break;
    }
    case OutputItemKind::function_call: {
      std::string arguments = final_arguments(item.text);
      push_event({{"type", "response.function_call_arguments.done"}, {"arguments", arguments},
                  {"item_id", item.id}, {"output_index", index}});
      final_item = {{"arguments", std::move(arguments)}, {"call_id", item.call_id}, {"id", item.id},
                    {"name", item.name}, {"status", "completed"}, {"type", "function_call"}};
      break;
    }
  }
  push_event({{"type", "response.output_item.done"}, {"item", final_item}, {"output_index", index}});
  item.final_item = std::move(final_item);
}

bool ResponsesEvents::is_open(std::size_t index) const {
  return index < items_.size() && items_[index].open();
}

void ResponsesEvents::set_encrypted_content(std::size_t index, std::string text) {
  if (index >= items_.size() || !items_[index].open()) return;
  if (items_[index].kind != OutputItemKind::reasoning) return;
  items_[index].encrypted_content = std::move(text);
}

void ResponsesEvents::completed(bool incomplete, std::optional<json::Value> usage) {
  if (finished_) return;
  created();
  for (std::size_t index = 0; index < items_.size(); ++index) close_items(index);
  finished_ = true;
  json::Value response = response_object(incomplete ? "incomplete" : "completed");
  json::Value& output = response["output"];
  for (const OutputItem& item : items_) output.push_back(*item.final_item);
  if (usage) response["usage"] = std::move(*usage);
  if (incomplete) response["incomplete_details"] = {{"reason", "max_output_tokens"}};
  push_event({{"type", incomplete ? "response.incomplete" : "response.completed"},
              {"response", std::move(response)}});
}

void ResponsesEvents::failed(std::string_view code, std::string_view message) {
  if (finished_) return;
  created();
  finished_ = true;
  json::Value response = response_object("failed");
  response["error"] = {{"code", code}, {"message", message}};
  push_event({{"type", "response.failed"}, {"response", std::move(response)}});
}

std::string ResponsesEvents::take_output() { return std::exchange(output_, std::string()); }

}  // namespace zqv::shim
