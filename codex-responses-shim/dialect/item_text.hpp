#pragma once
// Small readers and rewriters of Responses request items and call arguments,
// shared by the request builders, the context notes and the reply repairs.
// None of them fails: a member of the wrong JSON kind counts as absent.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-core/json/value.hpp"

namespace zqv::shim {

// A message item's text: "content" itself when it is text; the text "text"
// members of its elements joined with "\n\n" when it is an array; else "".
std::string content_text(const json::Value& item);

// null -> ""; text -> itself; array -> the text "text" members of its
// elements joined with "\n"; anything else -> its compact JSON.
std::string json_value_text(const json::Value& value);

// Every character that isn't an ASCII letter, digit, "-" or "_" becomes one
// "_" (whatever its length in bytes); an empty result becomes "call". Call
// ids pass through it on both sides, so a call and its answer stay paired.
std::string sanitize_tool_name(std::string_view text);

// Whether an upstream error text says the prompt no longer fits the model.
bool is_context_overflow_text(std::string_view text);

// A "system" or "developer" message, or a "user" message whose text starts
// with "<developer_note>" (how the shim wraps developer text).
bool is_instruction_message(const json::Value& item);

// How the user messages of the agent's standing context begin: the
// environment, the user's own instructions, a project's AGENTS.md.
inline constexpr std::string_view agent_context_starts[] = {"<environment_context>", "<user_instructions>",
                                                            "# AGENTS.md instructions"};

// Whether a message's text begins as the agent's standing context does.
bool is_agent_context(const json::Value& item);

// The lines of a command's output for comparison: split at "\n" (a closing
// "\r" dropped, no empty line after a final "\n"), without the bookkeeping
// lines "Chunk ID:", "Wall time:" and "Process running with session ID".
std::vector<std::string> format_exec_output(std::string_view text);

// Argument key renames of one tool: (from, to) pairs in registration order.
using KeyRename = std::pair<std::string, std::string>;

// When `arguments` is text holding a JSON object: moves each `from` member to
// `to` in order, then writes the object back as compact JSON (also when no
// pair matched). Anything else stays as it is.
void remap_call_argument_keys(json::Value& arguments, std::span<const KeyRename> renames);

// Tags every reasoning item anywhere in `value` whose "encrypted_content" is
// text not starting "zqv:" as "zqv:resp:" + key + ":" + the old text, so a
// later request can tell which route's blob it is. Returns how many changed.
std::uint64_t count_own_reasoning_blobs(json::Value& value, std::string_view key);

}  // namespace zqv::shim
