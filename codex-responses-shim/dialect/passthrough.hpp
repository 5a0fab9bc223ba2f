#pragma once
// ResponsesPassthrough: the last stage of every streamed reply before the
// agent. It cuts Responses event text into events, repairs each one (tool
// names, freeform calls, argument keys, missing stream indexes, reasoning
// items left open, reasoning tags, exec_command escalations) and writes it
// again. It also picks up four figures from the stream that the shim takes
// after every push.
//
//   ResponsesPassthrough pass(std::move(table), switches);
//   pass.set_reasoning_key(key);  pass.set_escalation(context);
//   for each chunk:   send(pass.push(chunk));  take the figures
//   at the end:       send(pass.push(translator_closing_text)); send(pass.flush_remainder());
//                     add pass.counts() to the statistics

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codex-responses-shim/dialect/escalation.hpp"
#include "codex-responses-shim/dialect/out.hpp"
#include "codex-responses-shim/dialect/repair.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "codex-responses-shim/dialect/tool_names.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// What the repairs did, named as the shim's statistics name them.
struct RepairCounts {
  std::uint64_t calls_unflattened = 0;
  std::uint64_t custom_calls_converted = 0;
  std::uint64_t argument_deltas_dropped = 0;
  std::uint64_t reasoning_indexes_added = 0;
  std::uint64_t stream_indexes_added = 0;
  std::uint64_t items_closed_early = 0;
  std::uint64_t params_restored = 0;
  std::uint64_t justifications_dropped = 0;
  std::uint64_t escalations_dropped = 0;
  bool operator==(const RepairCounts&) const = default;
};

// An error object the upstream sent inside a stream it had begun with
// success, without an event type (llama-server does this mid-generation).
struct StreamError {
  std::string type;     // the error's own "type", "" when it has none
  std::string message;  // what the failure event carries
};

// How far llama-server has read the prompt (the "prompt_progress" it adds to
// its events when asked to): tokens in all, those it had in its cache, and
// those in its context so far, the cached ones included.
struct PromptProgress {
  std::uint64_t total = 0;
  std::uint64_t cache = 0;
  std::uint64_t processed = 0;
  bool operator==(const PromptProgress&) const = default;
};

// A reasoning item the upstream opened and has not closed yet.
struct PendingReasoning {
  std::string id;
  std::string text;  // its "response.reasoning_text.delta" texts so far
  json::Value item;  // the item of its "response.output_item.added" (null when none)
};

// The finished item for a reasoning item the upstream left open: no
// "status", "content" holding one "reasoning_text" part with its text.
json::Value close_pending_reasoning(PendingReasoning pending);

class ResponsesPassthrough {
 public:
  ResponsesPassthrough(ToolNameTable tool_table, RepairSwitches switches);

  // Tags the reply's own reasoning blobs as "zqv:resp:<key>:...".
  void set_reasoning_key(std::optional<std::string> key) { reasoning_key_ = std::move(key); }
  void set_escalation(EscalationContext context) { escalation_ = std::move(context); }

  // Appends bytes and returns the repaired text of every event they complete.
  std::string push(std::string_view bytes);
  // The same for bytes the caller gives up: when the events pass as they
  // came, the text comes back without a copy.
  std::string push(std::string&& bytes);
  std::string push(const char* bytes) { return push(std::string_view(bytes)); }
  // The same for a translator's own events: those it wrote as message text
  // need no repair and are handed on without being read again.
  // Texts lent to `written` stay lent in the output.
  TextParts push(WrittenEvents&& written);

  // End of stream: a remainder holding anything but white space is rewritten
  // as one last event; otherwise it is discarded.
  std::string flush_remainder();

  // An untyped error event ends the reply: it becomes "response.failed"
  // and nothing after it is passed on. So does an event too long to hold.
  bool ended() const { return ended_; }
  std::optional<StreamError> take_stream_error() { return std::exchange(stream_error_, std::nullopt); }

  // One event (without its blank line) -> the repaired event(s), each ending
  // in a blank line, or "" when the event is dropped.
  std::string rewrite_upstream_event(std::string_view event);

  // The flat name `ToolNameTable::flatten` would give, without changing the table.
  std::string flattened_name_preview(std::string_view ns, std::string_view name) const;

  // Figures from the stream; each take leaves none behind.
  std::optional<json::Value> take_timings() { return std::exchange(timings_, std::nullopt); }
  std::optional<std::uint64_t> take_reported_input_tokens() {
    return std::exchange(reported_input_tokens_, std::nullopt);
  }
  std::optional<TokenCounts> take_timings_usage() { return std::exchange(timings_usage_, std::nullopt); }
  // The latest reading progress; the agent's events go on without it.
  std::optional<PromptProgress> take_prompt_progress() { return std::exchange(prompt_progress_, std::nullopt); }

  const RepairCounts& counts() const { return counts_; }
  const std::string& buffer() const { return upstream_events_.rest(); }

 private:
  struct InPlace;
  void take_in_place(std::string_view event, InPlace& push);
  template <class Copy>
  bool stays_in_place(std::string_view event, Copy&& copy);
  std::string finish_in_place(InPlace& push);
  bool passes_unread(std::string_view event);
  void pass_or_rewrite(std::string_view event, std::string& out);
  std::optional<std::string> text_event_additions(std::string_view event);
  static void append_text_event(std::string_view event, std::string_view added, std::string& out);
  void rewrite_upstream_event(std::string_view event, std::string& out);
  void repair(json::Value& event, std::vector<json::Value>& out);
  void add_stream_indexes(json::Value& event);
  void take_closing_figures(std::string_view type, const json::Value* response, const json::Value* timings);
  bool take_closing_figures(std::string_view type, std::string_view event_json);
  void end_with_failure(const json::Value& error, std::string& out);
  void end_if_overlong(std::string& out);

  std::optional<std::uint64_t> reported_input_tokens_;
  std::optional<TokenCounts> timings_usage_;
  std::optional<PromptProgress> prompt_progress_;
  SseSplitter upstream_events_;
  std::optional<std::string> reasoning_key_;
  std::optional<PendingReasoning> pending_reasoning_;
  EscalationContext escalation_;
  std::optional<json::Value> timings_;
  ToolNameTable tool_table_;
  std::set<std::string, std::less<>> silenced_calls_;
  std::map<std::string, std::vector<KeyRename>, std::less<>> call_renames_;
  std::set<std::string, std::less<>> exec_calls_;
  std::map<std::string, std::uint64_t, std::less<>> output_indexes_;
  std::set<std::string, std::less<>> closed_early_;
  std::uint64_t next_sequence_number_ = 0;
  RepairCounts counts_;
  RepairSwitches switches_;
  std::string response_id_;  // of the upstream's "response.created"
  std::optional<StreamError> stream_error_;
  bool ended_ = false;
};

}  // namespace zqv::shim
