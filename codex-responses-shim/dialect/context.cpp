/*
 * Works out whether a request from an agent in mid-task needs a note to wrap up or to stop
 * repeating a command, and writes that note into the request. count_context_items is the gate:
 * wrap_up_state and pair_calls_with_outputs both start from the items it returns and report
 * nothing when it returns none. Their results meet in context_notes, whose text append_input_text
 * puts into the last input item. TokenRatios is the one part that remembers anything between
 * requests; it turns byte sizes into the token estimate that wrap_up_state compares with the
 * context.
 */
#include "codex-responses-shim/dialect/context.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-responses-shim/dialect/escalation.hpp"
#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"

namespace zqv::shim {
namespace {

constexpr std::string_view compaction_summary_start = "Another language model started to solve this problem";

// Matching the end covers variants such as "function_call" and "custom_tool_call". A type ending
// in "_call_output" does not end in "_call", so calls and results stay apart.
bool has_type_suffix(const json::Value& item, std::string_view suffix) {
  const std::string* type = read::text(item, "type");
  return type != nullptr && type->ends_with(suffix);
}

bool is_tool_result(const json::Value& item) { return has_type_suffix(item, "_call_output"); }

// The agent's own context messages in the user role, and developer notes, don't start a turn.
bool is_genuine_user_message(const json::Value& item) {
  // A compaction summary also has the user role and has to pass this test, since
  // count_context_items finds a compacted turn by stopping at it.
  if (read::text_or_empty(item, "role") != "user") return false;
  return !is_agent_context(item) && !content_text(item).starts_with("<developer_note>");
}

// Counts the whole string, prefix included: "data:abc" adds 8. A string with "data:" further in
// adds nothing.
void add_data_url_bytes(const json::Value& value, std::uint64_t& total) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.size() >= 5 && s.starts_with("data:")) total += s.size();
  } else if (value.is_object() || value.is_array()) {
    for (const json::Value& element : value) add_data_url_bytes(element, total);
  }
}

// Converting a double outside the target's range is undefined behaviour, hence the checks before
// the cast. The bound is 2^64, which a double holds exactly, unlike the largest 64-bit integer.
// Fractions are cut off.
std::uint64_t saturating_u64(double x) {
  if (!(x > 0)) return 0;  // negative and not-a-number
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

}  // namespace

// For example, after 4000 bytes measured as 1000 tokens the ratio is 0.25, and 8000 bytes are
// estimated at 2000 tokens.
std::uint64_t TokenRatios::estimate(std::string_view key, std::uint64_t bytes) const {
  double ratio = 1.0 / 3.0;
  if (auto it = ratios_.find(key); it != ratios_.end()) {
    ratio = it->second;
  } else if (last_ratio_) {
    ratio = *last_ratio_;
  }
  return saturating_u64(static_cast<double>(bytes) * ratio);
}

void TokenRatios::record(std::string_view key, std::uint64_t bytes, std::uint64_t tokens) {
  if (bytes == 0 || tokens == 0) return;
  const double ratio = static_cast<double>(tokens) / static_cast<double>(bytes);
  // Set before the key is checked, so a request without a key still improves the estimate for
  // conversations not measured yet.
  last_ratio_ = ratio;
  if (key.empty()) return;
  auto [it, inserted] = ratios_.insert_or_assign(std::string(key), ratio);
  // order_ holds each key of ratios_ once, in order of first arrival. An update must not add the
  // key again, or a later eviction would erase a ratio still in use. The 65th key pushes out the
  // first, however recently that one was updated.
  if (!inserted) return;
  order_.emplace_back(key);
  if (order_.size() > max_keys) {
    ratios_.erase(order_.front());
    order_.pop_front();
  }
}

bool is_compaction_summary(const json::Value& item) {
  return read::text_or_empty(item, "role") == "user" && content_text(item).starts_with(compaction_summary_start);
}

// The returned span points into the request's "input", so the request must outlive it and that
// array must not change size meanwhile.
std::optional<ContextItems> count_context_items(const json::Value& request) {
  const auto* tools = read::array(request, "tools");
  const auto* input = read::array(request, "input");
  if (tools == nullptr || tools->empty() || input == nullptr || input->empty()) return std::nullopt;
  if (!is_tool_result(input->back()) && !is_compaction_summary(input->back())) return std::nullopt;
  const std::span<const json::Value> items(*input);
  // Searches from the end for the latest turn start. For a user message, a call and its output, it
  // stops at the first and returns the other two. If the last item is itself a compaction summary,
  // the span is empty but compacted is true. With no turn start at all, every item counts.
  for (std::size_t k = items.size(); k-- > 0;) {
    if (is_genuine_user_message(items[k])) {
      return ContextItems{items.subspan(k + 1), is_compaction_summary(items[k])};
    }
  }
  return ContextItems{items, false};
}

std::uint64_t data_url_bytes(const json::Value& value) {
  std::uint64_t total = 0;
  add_data_url_bytes(value, total);
  return total;
}

WrapUp wrap_up_state(const json::Value& request, std::uint64_t used, bool near_full_switch, std::uint32_t context) {
  auto turn = count_context_items(request);
  if (!turn) return WrapUp::none();
  // Compaction is reported before the size is looked at, and whatever near_full_switch says.
  if (turn->compacted) return WrapUp::compacted();
  // A context of 0 means unknown; without that check any request would pass, as the threshold
  // would be 0. With a context of 100000, 60000 used tokens pass and 50000 don't.
  if (near_full_switch && context != 0 && static_cast<double>(used) >= 0.55 * static_cast<double>(context)) {
    return WrapUp::near_full(context, used);
  }
  return WrapUp::none();
}

std::string call_signature(const json::Value& call) {
  json::Value value;  // null when "arguments" is missing
  if (const json::Value* arguments = read::member(call, "arguments")) {
    value = *arguments;
    if (arguments->is_string()) {
      // Arguments often arrive as JSON inside a string. Parsing them makes calls that differ only
      // in JSON spacing equal; text that doesn't parse is compared as it stands.
      if (auto parsed = json::parse(arguments->get_ref<const std::string&>())) value = std::move(*parsed);
    }
  }
  if (value.is_object()) {
    // Two runs of "ls" with different "yield_time_ms" values get the same signature this way. The
    // members are erased from a copy, so the request keeps them.
    for (std::string_view key :
         {"justification", "sandbox_permissions", "prefix_rule", "yield_time_ms", "max_output_tokens"}) {
      value.erase(std::string(key));
    }
    if (const std::string* cmd = read::text(value, "cmd")) value["cmd"] = collapse_command_whitespace(*cmd);
  }
  std::string signature(read::text_or_empty(call, "name"));
  signature += json::to_compact(value);
  return signature;
}

std::string call_output_text(const json::Value& output_item) {
  std::string text;
  const json::Value* output = read::member(output_item, "output");
  if (output == nullptr) {
    text = "null";
  } else if (output->is_string()) {
    text = output->get<std::string>();
  } else if (output->is_array()) {
    bool first = true;
    for (const json::Value& element : *output) {
      if (!first) text += '\n';
      first = false;
      const std::string* part = read::text(element, "text");
      // A part without text is compared by its JSON, so differing parts of that kind don't look
      // like the same result.
      text += part != nullptr ? *part : json::to_compact(element);
    }
  } else {
    text = json::to_compact(*output);
  }
  std::string joined;
  bool first = true;
  for (const std::string& line : format_exec_output(text)) {
    if (!first) joined += '\n';
    first = false;
    joined += line;
  }
  return joined;
}

std::map<std::string, std::string, std::less<>> call_signatures_by_id(std::span<const json::Value> items) {
  std::map<std::string, std::string, std::less<>> signatures;
  for (const json::Value& item : items) {
    if (!has_type_suffix(item, "_call")) continue;
    // Without a signature, write_stdin results are left out of the repetition count, so sending
    // input to or polling a running process again isn't reported as a repeat.
    if (read::text_or_empty(item, "name") == "write_stdin") continue;
    const std::string* call_id = read::text(item, "call_id");
    if (call_id == nullptr) continue;
    signatures.insert_or_assign(*call_id, call_signature(item));
  }
  return signatures;
}

Repetition pair_calls_with_outputs(const json::Value& request) {
  auto turn = count_context_items(request);
  if (!turn) return {};
  const auto signatures = call_signatures_by_id(turn->items);
  // No null check is needed: count_context_items returned a value, so "input" is a non-empty
  // array. The last item may still be a compaction summary, which the next line turns away.
  const json::Value& last = read::array(request, "input")->back();
  if (!is_tool_result(last)) return {};
  const std::string* last_id = read::text(last, "call_id");
  if (last_id == nullptr) return {};
  auto last_signature = signatures.find(*last_id);
  // Happens when the call lies before the current turn, has no text id, or is a write_stdin.
  if (last_signature == signatures.end()) return {};
  const std::string last_output = call_output_text(last);

  std::uint64_t count = 0;
  for (const json::Value& item : turn->items) {
    if (!is_tool_result(item)) continue;
    const std::string* call_id = read::text(item, "call_id");
    if (call_id == nullptr) continue;
    auto signature = signatures.find(*call_id);
    if (signature == signatures.end() || signature->second != last_signature->second) continue;
    // The latest result matches itself, so the count starts at 1 and the note begins with the
    // third equal run. The runs needn't be adjacent: other calls in between don't reset the count.
    if (call_output_text(item) == last_output) ++count;
  }
  return {count > 2, count};
}

// Both kinds of note can apply at once; the repetition note then comes first. An absent wrap_up
// and the kind none have the same effect.
std::optional<std::string> context_notes(std::optional<WrapUp> wrap_up, bool repeated, std::uint64_t count) {
  std::vector<std::string> notes;
  if (repeated) {
    notes.push_back(
        fmt::format("You have run this same command {} times in this task, with the same result each time. Unless "
                    "you are waiting for something still in progress, running it again won't change it: do "
                    "something different, or answer with what you have.",
                    count));
  }
  constexpr std::string_view wrap_up_now =
      "Wrap up now: don't gather more, take only the steps needed to finish, then give your answer "
      "from what you have and say plainly what you couldn't find or check.";
  if (wrap_up && wrap_up->kind == WrapUp::Kind::compacted) {
    notes.emplace_back(
        "This task outgrew what the model can hold, and the conversation before this point was "
        "summarized.");
    notes.emplace_back(wrap_up_now);
  } else if (wrap_up && wrap_up->kind == WrapUp::Kind::near_full) {
    notes.push_back(
        fmt::format("This conversation is using more than half of what the model can hold (about {} of {} tokens).",
                    wrap_up->used, wrap_up->context));
    notes.emplace_back(wrap_up_now);
  }
  if (notes.empty()) return std::nullopt;
  return fmt::format("<context_note>\n{}\n</context_note>", fmt::join(notes, " "));
}

// Has to run after pair_calls_with_outputs, because the note becomes part of the very output that
// function compares.
bool append_input_text(json::Value& request, std::string_view text) {
  json::Value* input = read::member(request, "input");
  if (input == nullptr || !input->is_array() || input->empty()) return false;
  json::Value& last = input->back();
  const bool tool_result = is_tool_result(last);
  json::Value* target = read::member(last, tool_result ? "output" : "content");
  if (target == nullptr) return false;
  if (target->is_array()) {
    std::string type = "input_text";
    if (!tool_result && !target->empty()) {
      // In a message the new part takes the type of the part before it, so the content stays
      // uniform; a tool result gets "input_text".
      if (const std::string* last_type = read::text(target->back(), "type")) type = *last_type;
    }
    target->push_back({{"type", type}, {"text", text}});
    return true;
  }
  if (target->is_string()) {
    auto& s = target->get_ref<std::string&>();
    // The blank line keeps the note apart from the text already there.
    s += "\n\n";
    s += text;
    return true;
  }
  return false;
}

}  // namespace zqv::shim
