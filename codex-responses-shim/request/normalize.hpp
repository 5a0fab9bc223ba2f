#pragma once
// Request normalization: rewrites the agent's Responses request into the
// shapes every model service and our dialect builders take (plain function
// tools, no hosted-tool history, images out of tool results, call ids,
// readable reasoning, the agent's standing instructions and context at the
// start). What it renamed
// is kept in the request's ToolNameTable so replies can be turned back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/dialect/tool_names.hpp"
#include "codex-responses-shim/request/rules.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// What normalization did to one request. The counters carry the names of the
// statistics they are added to.
struct RequestRewrites {
  ToolNameTable tools;                         // flattened names, freeform tools, argument aliases
  std::vector<std::string> unsupported_tools;  // one label per tool no rule could keep
  std::uint64_t namespaces_flattened = 0;
  std::uint64_t tools_flattened = 0;
  std::uint64_t history_calls_renamed = 0;
  std::uint64_t custom_tools_converted = 0;
  std::uint64_t history_custom_converted = 0;
  std::uint64_t call_ids_synthesized = 0;
  std::uint64_t reasoning_items_repaired = 0;
  std::uint64_t reasoning_items_dropped = 0;
  std::uint64_t developer_messages_folded = 0;
  std::uint64_t context_messages_moved = 0;  // the agent's context messages taken to the front
  std::uint64_t history_items_dropped = 0;
  std::uint64_t output_images_moved = 0;
  std::uint64_t params_aliased = 0;
  bool network_hint = false;  // the network note was added
};

// Rewrites the parsed request in place under the rules that are on. Never
// fails: members of the wrong kind count as missing.
RequestRewrites normalize_responses_request(json::Value& request, const Rules& rules);

// Keeps only the reasoning items whose "encrypted_content" starts with
// `prefix` (cutting the prefix off, and a null "content" with it); other
// items pass. Returns how many reasoning items were removed.
std::uint64_t keep_own_reasoning_items(json::Value& input, std::string_view prefix);

// Removes reasoning items carrying a blob the shim made for another upstream
// ("encrypted_content" text starting "zqv:"). Returns how many it removed.
std::uint64_t drop_foreign_reasoning_items(json::Value& input);

// The "text" strings of a reasoning item's "summary" parts, joined with "\n\n".
std::string summary_text(const json::Value& item);

// Adds a namespace's description to one of its tools: "<own>\n\n(<namespace's>)".
void append_namespace_description(json::Value& tool, std::string_view description);

}  // namespace zqv::shim
