#pragma once
// Context and repetition notes: a short note added to the latest tool result
// when the conversation is growing too large for the model, was compacted,
// or keeps running the same command with the same result.
//
// The shim's order of use (after slot affinity, before translation):
//   bytes = compact JSON size - data_url_bytes(request)
//   used = ratios.estimate(key, bytes)                   (under its mutex)
//   wrap = wrap_up_state(request, used, route_switch, route_context)
//   rep  = pair_calls_with_outputs(request)
//   if (auto note = context_notes(wrap, rep.repeated, rep.count))
//     append_input_text(request, *note);
//   later, when the reply reports its input tokens: ratios.record(key, bytes, tokens)

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// Measured tokens per byte, per conversation (prompt cache key), so request
// sizes can be estimated without a tokenizer. Not thread-safe: the shim keeps
// it behind its own mutex.
class TokenRatios {
 public:
  static constexpr std::size_t max_keys = 64;

  // bytes x the key's ratio, else the last ratio seen, else 1/3.
  std::uint64_t estimate(std::string_view key, std::uint64_t bytes) const;
  // Stores tokens / bytes for the key (and as the last ratio). Keys beyond
  // `max_keys` fall out first in, first out. Zero bytes or tokens: nothing.
  void record(std::string_view key, std::uint64_t bytes, std::uint64_t tokens);

 private:
  std::optional<double> last_ratio_;
  std::deque<std::string> order_;
  std::map<std::string, double, std::less<>> ratios_;
};

struct WrapUp {
  enum class Kind { none, near_full, compacted };
  Kind kind = Kind::none;
  std::uint32_t context = 0;  // near_full: the model's context in tokens
  std::uint64_t used = 0;     // near_full: the estimated tokens of the request

  static WrapUp none() { return {}; }
  static WrapUp compacted() { return {Kind::compacted, 0, 0}; }
  static WrapUp near_full(std::uint32_t context, std::uint64_t used) { return {Kind::near_full, context, used}; }
  bool operator==(const WrapUp&) const = default;
};

// The items of the current task (after the last genuine user message) while
// the agent is mid-task: only when the request has tools and its last input
// item is a tool result or a compaction summary.
struct ContextItems {
  std::span<const json::Value> items;
  bool compacted = false;  // the turn began with a compaction summary
};
std::optional<ContextItems> count_context_items(const json::Value& request);

// A user message that begins "Another language model started to solve this problem".
bool is_compaction_summary(const json::Value& item);

// Bytes of inline data ("data:..." strings of 5 bytes or more) anywhere in the value.
std::uint64_t data_url_bytes(const json::Value& value);

// compacted, near_full (used >= 55% of a known context, when the route
// allows the note) or none.
WrapUp wrap_up_state(const json::Value& request, std::uint64_t used, bool near_full_switch, std::uint32_t context);

struct Repetition {
  bool repeated = false;  // count > 2
  std::uint64_t count = 0;
  bool operator==(const Repetition&) const = default;
};
// How often the latest tool call ran in this task with the same result.
Repetition pair_calls_with_outputs(const json::Value& request);

// What a call ran: its name followed by its arguments without the members
// that only accompany a command, "cmd" whitespace-collapsed.
std::string call_signature(const json::Value& call);

// A call output's text with the per-run bookkeeping lines removed.
std::string call_output_text(const json::Value& output_item);

// Call id -> call_signature for every "*_call" item (except write_stdin) with
// a text "call_id"; a later item with the same id wins.
std::map<std::string, std::string, std::less<>> call_signatures_by_id(std::span<const json::Value> items);

// "<context_note>\n" + notes + "\n</context_note>", or none without notes.
std::optional<std::string> context_notes(std::optional<WrapUp> wrap_up, bool repeated, std::uint64_t count);

// Adds the text to the last input item (its "output" for a tool result, else
// its "content"). False when there is no place for it.
bool append_input_text(json::Value& request, std::string_view text);

}  // namespace zqv::shim
