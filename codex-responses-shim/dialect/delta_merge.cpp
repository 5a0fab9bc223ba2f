#include "codex-responses-shim/dialect/delta_merge.hpp"

#include <algorithm>
#include <array>

#include "codex-responses-shim/dialect/detail/event_outline.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"

namespace zqv::shim {
namespace {

// The deltas whose texts the agent joins in order: a message's text, the
// reasoning's text and summary, a call's arguments or input.
constexpr std::array<std::string_view, 5> delta_types = {
    "response.output_text.delta", "response.reasoning_text.delta", "response.reasoning_summary_text.delta",
    "response.function_call_arguments.delta", "response.custom_tool_call_input.delta"};

bool is_delta_type(std::string_view type) {
  return std::find(delta_types.begin(), delta_types.end(), type) != delta_types.end();
}

// A run held longer than this goes at once: a write that large gains
// nothing from waiting for more.
constexpr std::size_t held_text_limit = 16 * 1024;

constexpr std::string_view blank_line = "\n\n";

}  // namespace

std::optional<DeltaEvent> read_delta_event(std::string_view event) {
  if (event.find('\r') != std::string_view::npos) return std::nullopt;
  std::string_view event_line;
  std::string_view data_line = event;
  if (event.starts_with("event:")) {
    const std::size_t lf = event.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    // Most events are not deltas: their type line says so without a look at the object.
    if (!is_delta_type(field_value_start(event.substr(6, lf - 6)))) return std::nullopt;
    event_line = event.substr(0, lf + 1);
    data_line = event.substr(lf + 1);
  }
  if (!data_line.starts_with("data:") || data_line.find('\n') != std::string_view::npos) return std::nullopt;
  const auto members = object_members(field_value_start(data_line.substr(5)));
  if (!members) return std::nullopt;
  const auto type = member_text(*members, "type");
  if (!type || type->size() < 2 || !is_delta_type(type->substr(1, type->size() - 2))) return std::nullopt;
  const auto delta = member_text(*members, "delta");
  if (!delta || delta->size() < 2 || !delta->starts_with('"')) return std::nullopt;

  DeltaEvent out;
  const std::size_t text_at = static_cast<std::size_t>(delta->data() - event.data()) + 1;
  out.head = event.substr(0, text_at);
  out.text = delta->substr(1, delta->size() - 2);
  out.tail = event.substr(text_at + out.text.size());
  out.key = event_line;
  for (const auto& [name, value] : *members) {
    if (name == "delta" || name == "sequence_number" || name == "obfuscation") continue;
    out.key += name;
    out.key += ':';
    out.key += value;
    out.key += '\n';
  }
  return out;
}

TextParts DeltaMerge::push(TextParts events, Clock::time_point now) {
  std::string out;
  if (events.lends()) {
    // Lent texts are valid only until the writer writes again: nothing of
    // them is held.
    send_held(out, now);
    if (out.empty()) return events;
    TextParts joined(std::move(out));
    joined.append(events);
    return joined;
  }
  const std::string_view text = events.own();
  // Events that pass as they are run from `passing` on, and are copied
  // only once a held run goes or a delta is taken out before their end.
  std::size_t passing = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find(blank_line, at);
    // What follows the last blank line, if anything, is no whole event: it
    // passes as it is.
    const bool whole = end != std::string_view::npos;
    const std::size_t next = whole ? end + blank_line.size() : text.size();
    std::optional<DeltaEvent> delta;
    if (whole) delta = read_delta_event(text.substr(at, end - at));
    if (delta) {
      out += text.substr(passing, at - passing);
      hold(*delta, out, now);
      passing = next;
    } else if (held_) {
      out += text.substr(passing, at - passing);
      send_held(out, now);
      passing = at;
    }
    at = next;
  }
  if (passing == 0 && out.empty() && !held_) return events;
  out += text.substr(passing);
  if (held_ && (now >= due() || held_->text.size() > held_text_limit)) send_held(out, now);
  return TextParts(std::move(out));
}

std::string DeltaMerge::take(Clock::time_point now) {
  std::string out;
  send_held(out, now);
  return out;
}

void DeltaMerge::hold(const DeltaEvent& delta, std::string& out, Clock::time_point now) {
  if (held_ && held_->key != delta.key) send_held(out, now);
  if (!held_) {
    held_.emplace();
    held_->key = delta.key;
  }
  held_->head.assign(delta.head);
  held_->text += delta.text;
  held_->tail.assign(delta.tail);
}

void DeltaMerge::send_held(std::string& out, Clock::time_point now) {
  if (!held_) return;
  out.reserve(out.size() + held_->head.size() + held_->text.size() + held_->tail.size() + blank_line.size());
  out += held_->head;
  out += held_->text;
  out += held_->tail;
  out += blank_line;
  held_.reset();
  last_sent_ = now;
}

}  // namespace zqv::shim
