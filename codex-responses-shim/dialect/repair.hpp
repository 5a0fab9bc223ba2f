#pragma once
// Repairs of reply items given as JSON trees, so replies come back in the
// agent's own terms (namespaces, freeform tools, argument keys), and token
// usage read from a reply's "usage" completed by llama-server's "timings".
//
// For a whole (unstreamed) reply the shim applies, in this order:
// count_own_reasoning_blobs (with a reasoning key), function_call_to_custom_call
// (when the table is not empty), rewrite_function_call_item (drop_escalations),
// rewrite_custom_tool_call_item (drop_justifications). Streams get the same
// repairs event by event in ResponsesPassthrough.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codex-responses-shim/dialect/escalation.hpp"
#include "codex-responses-shim/dialect/tool_names.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// The request's repair switches (every repair on unless the shim turns it off).
struct RepairSwitches {
  bool convert_custom_calls = true;   // calls of freeform tools become custom tool calls again
  bool unflatten_calls = true;        // flattened names get their namespace back
  bool fill_indexes = true;           // missing sequence numbers and indexes are filled
  bool close_reasoning_items = true;  // open reasoning items close before the next item
  bool restore_params = true;         // renamed argument keys are renamed back
  bool drop_justifications = true;    // "justification" leaves exec_command arguments
  bool drop_escalations = true;       // needless escalation requests leave exec_command
};

// Four token counts; cached <= input and reasoning <= output.
struct TokenCounts {
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t reasoning_tokens = 0;
  bool operator==(const TokenCounts&) const = default;
};

// What function_call_to_custom_call changed.
struct CallRepairCounts {
  std::uint64_t calls_unflattened = 0;
  std::uint64_t custom_calls_converted = 0;
  std::uint64_t params_restored = 0;
};

// Walks `value` and gives every "function_call" object back its agent form:
// argument keys renamed back, freeform tools as "custom_tool_call" with
// "input", flattened names with their "namespace". Adds to `counts`.
void function_call_to_custom_call(json::Value& value, const ToolNameTable& table, const RepairSwitches& switches,
                                  CallRepairCounts& counts);

// The text "input" member of the arguments object, else the arguments text.
std::string custom_input_from_arguments(std::string_view arguments);

// Usage of a reply: its "usage" member by member, filled from llama-server
// timings ("prompt_n" + "cache_n" input, "predicted_n" output, "cache_n"
// cached). None when neither input nor output is known.
std::optional<TokenCounts> usage_from_timings(const json::Value& reply, const json::Value* timings);

}  // namespace zqv::shim
