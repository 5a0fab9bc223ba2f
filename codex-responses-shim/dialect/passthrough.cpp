#include "codex-responses-shim/dialect/passthrough.hpp"

#include <algorithm>
#include <array>

#include "codex-responses-shim/dialect/detail/event_outline.hpp"
#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/dialect/out.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "zqv-core/json/writer.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::shim {
namespace {

constexpr std::string_view completed_type = "response.completed";
constexpr std::string_view incomplete_type = "response.incomplete";
constexpr std::string_view item_added_type = "response.output_item.added";
constexpr std::string_view item_done_type = "response.output_item.done";
constexpr std::string_view arguments_delta_type = "response.function_call_arguments.delta";
constexpr std::string_view arguments_done_type = "response.function_call_arguments.done";
constexpr std::string_view reasoning_text_delta_type = "response.reasoning_text.delta";
// Events up to this size that need the full rewrite are rewritten aside
// first, to see whether the text could be handed on as it came.
constexpr std::size_t compared_rewrite_limit = 16 * 1024;

// Events whose single content part needs "content_index" 0 when it is missing.
constexpr std::array<std::string_view, 6> content_part_types = {
    "response.output_text.delta", "response.output_text.done",     "response.content_part.added",
    "response.content_part.done", "response.reasoning_text.delta", "response.reasoning_text.done"};

bool carries_items(std::string_view type) {
  return type == completed_type || type == incomplete_type || type == item_done_type || type == item_added_type;
}

// "item_id" when the event has that key (text or not), else "/item/id".
const std::string* event_item_id(const json::Value& event) {
  if (const json::Value* id = read::member(event, "item_id")) return read::as_text(id);
  return read::as_text(read::path(event, {"item", "id"}));
}

// A text member of the event's "item", or "".
std::string_view item_field(const json::Value& event, std::string_view key) {
  const std::string* text = read::as_text(read::path(event, {"item", key}));
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

std::string item_id_or_empty(const json::Value& event) {
  const std::string* id = event_item_id(event);
  return id != nullptr ? *id : std::string();
}

// One upstream event cut into its lines.
struct EventLines {
  std::vector<std::string_view> data;   // payloads of "data:" lines
  std::vector<std::string_view> other;  // every other line except "event:" ones, in order
  bool has_event_line = false;
};

EventLines classify_lines(std::string_view text) {
  EventLines lines;
  while (true) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 5 && line.starts_with("data:")) {
      lines.data.push_back(field_value_start(line.substr(5)));
    } else if (line.size() >= 6 && line.starts_with("event:")) {
      lines.has_event_line = true;
    } else {
      lines.other.push_back(line);
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

void append_other_lines(std::string& out, const EventLines& lines) {
  for (std::string_view line : lines.other) {
    out += line;
    out += '\n';
  }
}

bool is_blank_remainder(std::string_view rest) { return rest.find_first_not_of(" \t\n\r\f") == std::string_view::npos; }

}  // namespace

json::Value close_pending_reasoning(PendingReasoning pending) {
  if (pending.item.is_object()) {
    pending.item.erase("status");
    pending.item["content"] = json::Value::array({{{"text", std::move(pending.text)}, {"type", "reasoning_text"}}});
  }
  return std::move(pending.item);
}

ResponsesPassthrough::ResponsesPassthrough(ToolNameTable tool_table, RepairSwitches switches)
    : tool_table_(std::move(tool_table)), switches_(switches) {}

std::string ResponsesPassthrough::push(std::string_view bytes) {
  std::string out;
  out.reserve(upstream_events_.rest().size() + bytes.size() + 64);
  upstream_events_.feed(bytes, [&](std::string_view event) { pass_or_rewrite(event, out); });
  end_if_overlong(out);
  return out;
}

// One push whose text is handed back uncopied while its events pass as
// they came: the output is then the front of the input (`same` bytes of
// it). The first event that differs, or one that began in an earlier piece,
// starts a copy.
struct ResponsesPassthrough::InPlace {
  std::string& bytes;
  std::size_t tail_before;  // what the splitter held before the push
  std::size_t same = 0;
  std::optional<std::string> out;

  void start_copy() {
    out.emplace();
    out->reserve(tail_before + bytes.size() + 64);
    out->append(bytes, 0, same);
  }
};

std::string ResponsesPassthrough::push(std::string&& bytes) {
  InPlace push{bytes, upstream_events_.rest().size(), 0, std::nullopt};
  upstream_events_.feed(bytes, [&](std::string_view event) { take_in_place(event, push); });
  return finish_in_place(push);
}

TextParts ResponsesPassthrough::push(WrittenEvents&& written) {
  // Whole events only: a tail held from a piece before goes the usual way.
  if (!upstream_events_.rest().empty() || upstream_events_.overlong()) {
    return TextParts(push(std::move(written.text).take_flat()));
  }
  const TextParts& text = written.text;
  // While every event passes as it came, the output is the front of the
  // text (`same` bytes of it); the first event that doesn't starts a copy,
  // in which lent texts stay lent.
  std::size_t same = 0;
  std::optional<TextParts> out;
  std::size_t at = 0;
  std::size_t own_at = 0;
  for (const WrittenEvent& each : written.events) {
    // The text held of the event: all of it, or for one that lends, its
    // JSON with the lent string contents left out, which reads the same
    // but for those.
    const std::size_t own_size = each.size - each.lent;
    const std::string_view held = std::string_view(text.own()).substr(own_at, own_size - 2);
    auto copy = [&]() -> std::string& {
      if (!out) {
        out.emplace();
        out->own().reserve(text.own().size() + 64);
        text.append_range_to(*out, 0, same);
      }
      return out->own();
    };
    const bool passes = each.message_text && passes_unread(held);
    if (passes && !out) {
      same += each.size;
    } else if (passes) {
      text.append_range_to(*out, at, each.size);
    } else if (!out && each.lent == 0 && !ended_) {
      if (stays_in_place(held, copy)) same += each.size;
    } else {
      std::string flat;
      if (each.lent > 0) {
        TextParts event;
        text.append_range_to(event, at, each.size - 2);
        flat = std::move(event).take_flat();
      }
      pass_or_rewrite(each.lent > 0 ? std::string_view(flat) : held, copy());
    }
    at += each.size;
    own_at += own_size;
  }
  if (out) return std::move(*out);
  if (same == text.size()) return std::move(written.text);
  TextParts front;
  text.append_range_to(front, 0, same);
  return front;
}

void ResponsesPassthrough::take_in_place(std::string_view event, InPlace& push) {
  if (push.out) {
    pass_or_rewrite(event, *push.out);
    return;
  }
  const std::string& bytes = push.bytes;
  const bool in_place = push.tail_before == 0 && !ended_ && event.data() == bytes.data() + push.same &&
                        std::string_view(bytes).substr(push.same + event.size(), 2) == "\n\n";
  if (!in_place) {
    push.start_copy();
    pass_or_rewrite(event, *push.out);
    return;
  }
  const bool same = stays_in_place(event, [&]() -> std::string& {
    push.start_copy();
    return *push.out;
  });
  if (same) push.same += event.size() + 2;
}

// Whether an event that follows only events passed as they came passes so
// too; when it doesn't, `copy()` gives the output to write it to.
template <class Copy>
bool ResponsesPassthrough::stays_in_place(std::string_view event, Copy&& copy) {
  if (auto added = text_event_additions(event)) {
    if (added->empty()) return true;
    append_text_event(event, *added, copy());
    return false;
  }
  // An event the repairs look into often comes out the same (it needed
  // nothing); a short one is rewritten aside to see.
  if (event.size() <= compared_rewrite_limit) {
    std::string rewritten;
    rewrite_upstream_event(event, rewritten);
    if (rewritten.size() == event.size() + 2 && rewritten.starts_with(event) && rewritten.ends_with("\n\n")) {
      return true;
    }
    copy() += rewritten;
    return false;
  }
  rewrite_upstream_event(event, copy());
  return false;
}

std::string ResponsesPassthrough::finish_in_place(InPlace& push) {
  if (upstream_events_.overlong() && !ended_) {
    if (!push.out) push.start_copy();
    end_if_overlong(*push.out);
  }
  if (push.out) return std::move(*push.out);
  push.bytes.resize(push.same);
  return std::move(push.bytes);
}

// What `text_event_additions` finds for an event of the writer's own
// message text when it adds nothing, taken without reading the event: its
// form, indexes and items are the writer's (see `WrittenEvent`). False
// where the event needs a look after all.
bool ResponsesPassthrough::passes_unread(std::string_view event) {
  if (ended_ || reasoning_key_) return false;
  constexpr std::string_view event_field = "event: ";
  const std::size_t type_end = event.find('\n', event_field.size());
  if (!event.starts_with(event_field) || type_end == std::string_view::npos) return false;
  const std::string_view type = event.substr(event_field.size(), type_end - event_field.size());
  if (type == completed_type || type == incomplete_type) {
    constexpr std::string_view data_field = "\ndata: ";
    if (event.substr(type_end, data_field.size()) != data_field) return false;
    if (!take_closing_figures(type, event.substr(type_end + data_field.size()))) return false;
  } else if (type == item_done_type && (pending_reasoning_ || !closed_early_.empty())) {
    return false;
  }
  if (switches_.fill_indexes) ++next_sequence_number_;
  return true;
}

void ResponsesPassthrough::pass_or_rewrite(std::string_view event, std::string& out) {
  if (ended_) return;
  if (auto added = text_event_additions(event)) {
    append_text_event(event, *added, out);
  } else {
    rewrite_upstream_event(event, out);
  }
}

std::string ResponsesPassthrough::flush_remainder() {
  const std::string rest = upstream_events_.take_rest();
  if (ended_ || is_blank_remainder(rest)) return {};
  return rewrite_upstream_event(rest);
}

std::string ResponsesPassthrough::flattened_name_preview(std::string_view ns, std::string_view name) const {
  ToolNameTable copy = tool_table_;
  return copy.flatten(ns, name);
}

std::string ResponsesPassthrough::rewrite_upstream_event(std::string_view event) {
  std::string out;
  rewrite_upstream_event(event, out);
  return out;
}

// Writes straight into `out`: events can be large, and most of a reply's
// bytes pass here.
void ResponsesPassthrough::rewrite_upstream_event(std::string_view event, std::string& out) {
  if (!text::is_valid_utf8(event)) {
    out += event;
    out += "\n\n";
    return;
  }
  const EventLines lines = classify_lines(event);
  if (lines.data.empty()) {
    out += event;
    out += "\n\n";
    return;
  }
  std::string joined;
  std::string_view payload = lines.data.front();
  if (lines.data.size() > 1) {
    for (std::size_t i = 0; i < lines.data.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += lines.data[i];
    }
    payload = joined;
  }
  auto parsed = json::parse(payload);
  if (!parsed) {
    append_other_lines(out, lines);
    out += "data: ";
    out += payload;
    out += "\n\n";
    return;
  }

  if (const json::Value* error = read::member(*parsed, "error");
      error != nullptr && !error->is_null() && read::member(*parsed, "type") == nullptr) {
    end_with_failure(*error, out);
    return;
  }

  std::vector<json::Value> entries;
  repair(*parsed, entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    json::Value& entry = entries[i];
    if (switches_.fill_indexes) add_stream_indexes(entry);
    if (i == 0) append_other_lines(out, lines);
    if (lines.has_event_line) {
      if (const std::string* type = read::text(entry, "type")) {
        out += "event: ";
        out += *type;
        out += '\n';
      }
    }
    out += "data: ";
    json::CompactWriter writer(std::move(out));
    writer.value(entry);
    out = writer.take();
    out += "\n\n";
  }
}

namespace {

// Events of message and summary text the repairs leave alone, but for their
// indexes, as long as nothing inside them is a call or a reasoning item.
bool is_text_event(std::string_view type) {
  static constexpr std::array<std::string_view, 9> types = {"response.output_text.delta",
                                                            "response.output_text.done",
                                                            "response.content_part.added",
                                                            "response.content_part.done",
                                                            "response.reasoning_summary_text.delta",
                                                            "response.reasoning_summary_text.done",
                                                            "response.reasoning_summary_part.added",
                                                            "response.reasoning_summary_part.done",
                                                            item_done_type};
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

// A text event goes out as it came, unparsed, when it is an optional
// "event:" line naming its type and one "data:" line with its object: none
// of the repairs touches it but the filling of its sequence number and
// content index, which are written into its text. Anything else (an item id
// without an output index too) is left to the full rewrite. Returns the
// members to write before the event's closing brace ("" for none), or none
// when the event needs the full rewrite.
std::optional<std::string> ResponsesPassthrough::text_event_additions(std::string_view event) {
  const bool has_event_line = event.starts_with("event:");
  std::string_view event_line;
  std::string_view data_line = event;
  if (has_event_line) {
    const std::size_t lf = event.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    event_line = field_value_start(event.substr(6, lf - 6));
    data_line = event.substr(lf + 1);
  }
  if (!data_line.starts_with("data:") || data_line.find('\n') != std::string_view::npos) return std::nullopt;
  if (event_line.ends_with('\r') || data_line.ends_with('\r')) return std::nullopt;
  const std::string_view data = field_value_start(data_line.substr(5));
  const auto outline = outline_event(data);
  if (!outline || outline->holds_calls_or_reasoning) return std::nullopt;
  if (has_event_line && event_line != outline->type) return std::nullopt;
  const std::string_view type = outline->type;
  if (type == completed_type || type == incomplete_type) {
    // Without calls or reasoning items no repair applies to the final
    // response, whose output repeats the whole reply: only its figures are read.
    if (!take_closing_figures(type, data)) return std::nullopt;
  } else {
    if (!is_text_event(type) || (!outline->scalars_only && reasoning_key_)) return std::nullopt;
    // A done item may close a reasoning item left open, or be one closed early.
    if (type == item_done_type && (pending_reasoning_ || !closed_early_.empty())) return std::nullopt;
  }
  // An item id without an output index needs the full rewrite to fill it.
  if ((outline->has_item_id || outline->has_item) && !outline->has_output_index) return std::nullopt;
  const bool content_part =
      std::find(content_part_types.begin(), content_part_types.end(), type) != content_part_types.end();
  std::string added;
  if (!switches_.fill_indexes) return added;

  const std::uint64_t sequence_number = next_sequence_number_++;
  if (!outline->has_sequence_number) {
    added += ",\"sequence_number\":";
    added += std::to_string(sequence_number);
    ++counts_.stream_indexes_added;
  }
  if (content_part && !outline->has_content_index) {
    added += ",\"content_index\":0";
    ++counts_.stream_indexes_added;
  }
  return added;
}

void ResponsesPassthrough::append_text_event(std::string_view event, std::string_view added, std::string& out) {
  if (added.empty()) {
    out += event;
  } else {
    // The object's closing brace is its last byte but for trailing space.
    const std::size_t close = event.find_last_of('}');
    out += event.substr(0, close);
    out += added;
    out += event.substr(close);
  }
  out += "\n\n";
}

void ResponsesPassthrough::end_if_overlong(std::string& out) {
  if (!upstream_events_.overlong() || ended_) return;
  const json::Value error = {{"message", overlong_event_message}};
  end_with_failure(error, out);
}

// The failure event the agent reads as the end of a failed reply, with the
// error's message and the code the chat translation would give it.
void ResponsesPassthrough::end_with_failure(const json::Value& error, std::string& out) {
  ended_ = true;
  const std::string* text = read::text(error, "message");
  if (text == nullptr && error.is_string()) text = &error.get_ref<const std::string&>();
  const std::string message = text != nullptr ? *text : std::string("The service reported an error.");
  const std::string* type = read::text(error, "type");
  stream_error_ = StreamError{type != nullptr ? *type : std::string(), message};

  const bool overflow = (type != nullptr && *type == "exceed_context_size_error") || is_context_overflow_text(message);
  json::Value response = {
      {"error", {{"code", overflow ? "context_length_exceeded" : "server_error"}, {"message", message}}},
      {"id", response_id_.empty() ? make_id("resp") : response_id_},
      {"object", "response"},
      {"output", json::Value::array()},
      {"status", "failed"}};
  json::Value event = {{"response", std::move(response)}, {"type", "response.failed"}};
  if (switches_.fill_indexes) add_stream_indexes(event);
  out += "event: response.failed\ndata: ";
  json::CompactWriter writer(std::move(out));
  writer.value(event);
  out = writer.take();
  out += "\n\n";
}

void ResponsesPassthrough::repair(json::Value& event, std::vector<json::Value>& out) {
  const std::string type(read::text_or_empty(event, "type"));
  const std::string item_id = item_id_or_empty(event);
  if (type == "response.created") {
    if (const std::string* id = read::as_text(read::path(event, {"response", "id"}))) response_id_ = *id;
  }

  if (type == completed_type || type == incomplete_type) {
    take_closing_figures(type, read::member(event, "response"), read::member(event, "timings"));
  }
  if (const json::Value* progress = read::member(event, "prompt_progress")) {
    const auto total = read::count(*progress, "total");
    const auto processed = read::count(*progress, "processed");
    if (total && processed)
      prompt_progress_ = PromptProgress{*total, read::count(*progress, "cache").value_or(0), *processed};
    event.erase("prompt_progress");
  }

  if (reasoning_key_ && carries_items(type)) count_own_reasoning_blobs(event, *reasoning_key_);

  if (type == arguments_delta_type && silenced_calls_.contains(item_id)) {
    ++counts_.argument_deltas_dropped;
    return;
  }
  if (type == arguments_done_type) {
    if (auto renames = call_renames_.find(item_id); renames != call_renames_.end()) {
      if (json::Value* arguments = read::member(event, "arguments")) {
        remap_call_argument_keys(*arguments, renames->second);
      }
    }
  }

  if (switches_.drop_escalations || switches_.drop_justifications) {
    if (type == item_added_type && item_field(event, "name") == "exec_command") {
      exec_calls_.insert(item_id);
    }
    if (carries_items(type)) {
      if (switches_.drop_escalations) counts_.escalations_dropped += rewrite_function_call_item(event, escalation_);
      if (switches_.drop_justifications) counts_.justifications_dropped += rewrite_custom_tool_call_item(event);
    }
    if (type == arguments_done_type && exec_calls_.contains(item_id)) {
      if (json::Value* arguments = read::member(event, "arguments")) {
        if (switches_.drop_escalations)
          counts_.escalations_dropped += drop_needless_escalation(*arguments, escalation_);
        if (switches_.drop_justifications) counts_.justifications_dropped += drop_justification(*arguments);
      }
    }
  }

  if (switches_.close_reasoning_items) {
    if (type == reasoning_text_delta_type && pending_reasoning_ && pending_reasoning_->id == item_id) {
      if (const std::string* delta = read::text(event, "delta")) pending_reasoning_->text += *delta;
    } else if (type == item_added_type) {
      if (pending_reasoning_ && pending_reasoning_->id != item_id) {
        closed_early_.insert(pending_reasoning_->id);
        out.push_back({{"item", close_pending_reasoning(std::move(*pending_reasoning_))}, {"type", item_done_type}});
        ++counts_.items_closed_early;
        pending_reasoning_.reset();
      }
      if (item_field(event, "type") == "reasoning") {
        const json::Value* item = read::member(event, "item");
        pending_reasoning_ = PendingReasoning{item_id, std::string(), item != nullptr ? *item : json::Value()};
      }
    } else if (type == item_done_type) {
      if (closed_early_.contains(item_id)) return;
      if (pending_reasoning_ && pending_reasoning_->id == item_id) pending_reasoning_.reset();
    }
  }

  if (!tool_table_.empty()) {
    CallRepairCounts changed;
    function_call_to_custom_call(event, tool_table_, switches_, changed);
    counts_.calls_unflattened += changed.calls_unflattened;
    counts_.custom_calls_converted += changed.custom_calls_converted;
    counts_.params_restored += changed.params_restored;
    if (type == item_added_type) {
      // Argument deltas of a call whose final arguments get rewritten would
      // show the agent text that doesn't match; only the done event counts.
      if (changed.custom_calls_converted > 0) silenced_calls_.insert(item_id);
      std::string name(item_field(event, "name"));
      if (const std::string* ns = read::as_text(read::path(event, {"item", "namespace"}))) {
        name = flattened_name_preview(*ns, name);
      }
      const auto renames = tool_table_.renames_for(name);
      if (switches_.restore_params && !renames.empty()) {
        call_renames_.insert_or_assign(item_id, std::vector<KeyRename>(renames.begin(), renames.end()));
        silenced_calls_.insert(item_id);
      }
    }
  }

  out.push_back(std::move(event));
}

// Figures the shim takes after every push.
void ResponsesPassthrough::take_closing_figures(std::string_view type, const json::Value* response,
                                                const json::Value* timings) {
  static const json::Value none;
  if (type == completed_type) {
    timings_ = timings != nullptr ? std::optional<json::Value>(*timings) : std::nullopt;
    reported_input_tokens_ =
        response != nullptr ? read::as_count(read::path(*response, {"usage", "input_tokens"})) : std::nullopt;
  }
  timings_usage_ = usage_from_timings(response != nullptr ? *response : none, timings);
}

// The same from the event's text, parsing only "timings" and the response's
// "usage"; false, with nothing taken, when either doesn't parse.
bool ResponsesPassthrough::take_closing_figures(std::string_view type, std::string_view event_json) {
  const auto members = object_members(event_json);
  if (!members) return false;
  std::optional<json::Value> timings;
  if (const auto text = member_text(*members, "timings")) {
    auto parsed = json::parse(*text);
    if (!parsed) return false;
    timings = std::move(*parsed);
  }
  std::optional<json::Value> response;
  if (const auto text = member_text(*members, "response")) {
    const auto response_members = object_members(*text);
    if (!response_members) return false;
    response = json::Value::object();
    if (const auto usage = member_text(*response_members, "usage")) {
      auto parsed = json::parse(*usage);
      if (!parsed) return false;
      (*response)["usage"] = std::move(*parsed);
    }
  }
  take_closing_figures(type, response ? &*response : nullptr, timings ? &*timings : nullptr);
  return true;
}

void ResponsesPassthrough::add_stream_indexes(json::Value& event) {
  if (!event.is_object()) return;
  if (!event.contains("sequence_number")) {
    event["sequence_number"] = next_sequence_number_;
    ++counts_.stream_indexes_added;
  }
  ++next_sequence_number_;

  const std::string type(read::text_or_empty(event, "type"));
  if (const std::string* id = event_item_id(event)) {
    const std::string item_id = *id;
    if (type == item_added_type && !output_indexes_.contains(item_id)) {
      const std::uint64_t next_index = output_indexes_.size();
      output_indexes_.emplace(item_id, next_index);
    }
    if (!event.contains("output_index")) {
      if (auto index = output_indexes_.find(item_id); index != output_indexes_.end()) {
        event["output_index"] = index->second;
        ++counts_.stream_indexes_added;
      }
    }
  }
  if (!event.contains("content_index")) {
    for (std::string_view part_type : content_part_types) {
      if (type != part_type) continue;
      event["content_index"] = 0;
      ++counts_.stream_indexes_added;
      if (type == reasoning_text_delta_type) ++counts_.reasoning_indexes_added;
      break;
    }
  }
}

}  // namespace zqv::shim
