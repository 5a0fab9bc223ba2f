#include "codex-responses-shim/dialect/delta_merge.hpp"

#include <algorithm>
#include <array>

#include "codex-responses-shim/dialect/detail/event_outline.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "zqv-core/json/format.hpp"
#include "zqv-core/text/ascii.hpp"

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

// The code unit of the "\uXXXX" escape at `at`, or none.
std::optional<std::uint32_t> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = text::hex_digit_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
  }
  return unit;
}

bool is_leading(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trailing(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

const unsigned char* bytes_at(std::string_view text, std::size_t at) {
  return reinterpret_cast<const unsigned char*>(text.data()) + at;
}

}  // namespace

std::string_view whole_characters(std::string_view text, std::string& repaired) {
  std::string& out = repaired;
  out.clear();
  bool replaced = false;
  std::size_t copied = 0;  // text[copied, at) goes as it is
  auto replace = [&](std::size_t at, std::size_t size, std::string_view with) {
    if (!replaced) out.reserve(text.size() + 8);
    replaced = true;
    out.append(text, copied, at - copied);
    out += with;
    copied = at + size;
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\\') {
      const auto unit = escaped_unit(text, at);
      if (!unit || (!is_leading(*unit) && !is_trailing(*unit))) {
        // Any other escape: its second byte is no backslash of its own.
        const bool ascii = at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0x80;
        at += ascii ? 2 : 1;
        continue;
      }
      const auto next = is_leading(*unit) ? escaped_unit(text, at + 6) : std::nullopt;
      if (next && is_trailing(*next)) {
        at += 12;
        continue;
      }
      replace(at, 6, "\\ufffd");
      at += 6;
    } else if (c >= 0x80) {
      std::size_t n = json::format::utf8_sequence(bytes_at(text, at), bytes_at(text, text.size()));
      if (n == 0) {
        // One U+FFFD for the longest front of a sequence that stops short.
        n = 1;
        while (n < 3 && at + n < text.size() &&
               json::format::utf8_cut_short(bytes_at(text, at), bytes_at(text, at + n + 1))) {
          ++n;
        }
        replace(at, n, "\xEF\xBF\xBD");
      }
      at += n;
    } else {
      ++at;
    }
  }
  if (!replaced) return text;
  out.append(text, copied);
  return out;
}

namespace {

// Whether the byte at `at` follows an escape's backslash: one that an even
// number of backslashes stands before.
bool escaped_at(std::string_view text, std::size_t at) {
  std::size_t slashes = 0;
  while (slashes < at && text[at - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 1;
}

}  // namespace

std::size_t cut_at_end(std::string_view text) {
  const std::size_t size = text.size();
  if (size >= 6) {
    const auto unit = escaped_unit(text, size - 6);
    if (unit && is_leading(*unit) && !escaped_at(text, size - 6)) return 6;
  }
  for (std::size_t n = 1; n <= 3 && n <= size; ++n) {
    // Bytes after a backslash are no cut character (nor JSON): they stay with it.
    if (json::format::utf8_cut_short(bytes_at(text, size - n), bytes_at(text, size))) {
      return escaped_at(text, size - n) ? 0 : n;
    }
  }
  return 0;
}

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
    } else if (held_ || cut_) {
      out += text.substr(passing, at - passing);
      send_held(out, now);
      passing = at;
    }
    at = next;
  }
  if (passing == 0 && out.empty() && !held_ && !cut_) return events;
  out += text.substr(passing);
  if (held_ && (now >= due() || held_->text.size() > held_text_limit)) send_held(out, now, true);
  return TextParts(std::move(out));
}

std::string DeltaMerge::take(Clock::time_point now) {
  std::string out;
  send_held(out, now);
  return out;
}

std::string DeltaMerge::take_due(Clock::time_point now) {
  std::string out;
  send_held(out, now, true);
  return out;
}

void DeltaMerge::hold(const DeltaEvent& delta, std::string& out, Clock::time_point now) {
  if (held_ && held_->key != delta.key) send_held(out, now);
  if (!held_ && cut_ && cut_->key == delta.key) {
    // The character cut at the end of the run before begins this one.
    held_ = std::move(cut_);
    cut_.reset();
  }
  if (!held_) {
    send_held(out, now);
    held_.emplace();
    held_->key = delta.key;
  }
  held_->head.assign(delta.head);
  held_->text += delta.text;
  held_->tail.assign(delta.tail);
}

void DeltaMerge::send_held(std::string& out, Clock::time_point now, bool more) {
  if (!held_) {
    // Nothing more of the cut character's part comes: its half goes alone.
    if (cut_ && !more) {
      send(*cut_, out, now);
      cut_.reset();
    }
    return;
  }
  Run run = std::move(*held_);
  held_.reset();
  const std::size_t cut = more ? cut_at_end(run.text) : 0;
  if (cut > 0) {
    const std::size_t kept = run.text.size() - cut;
    cut_ = Run{run.key, run.head, run.text.substr(kept), run.tail};
    run.text.erase(kept);
  }
  // A run that was nothing but the cut waits whole.
  if (cut == 0 || !run.text.empty()) send(run, out, now);
}

void DeltaMerge::send(const Run& run, std::string& out, Clock::time_point now) {
  std::string repaired;
  const std::string_view text = whole_characters(run.text, repaired);
  out.reserve(out.size() + run.head.size() + text.size() + run.tail.size() + blank_line.size());
  out += run.head;
  out += text;
  out += run.tail;
  out += blank_line;
  last_sent_ = now;
}

}  // namespace zqv::shim
