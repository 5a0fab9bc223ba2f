/*
 * Turns function calls in a reply tree back into the form the agent expects, and works out a
 * reply's token usage. The tree walk edits the value in place and hands each named call to one
 * helper, which looks everything up under the flat name the upstream used. Usage is settled count
 * by count, the reply's own figures before the timings.
 */
#include "codex-responses-shim/dialect/repair.hpp"

#include <algorithm>

#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"

namespace zqv::shim {
namespace {

void repair_call(json::Value& call, const ToolNameTable& table, const RepairSwitches& switches,
                 CallRepairCounts& counts) {
  // A copy, because "name" is overwritten below while the table is still asked by the flat name.
  const std::string flat = call["name"].get<std::string>();
  const auto renames = table.renames_for(flat);
  // Keys go back first, so that a renamed "input" key is in place when the freeform branch reads
  // it. The count rises once per call with arguments, not per key.
  if (switches.restore_params && !renames.empty()) {
    if (json::Value* arguments = read::member(call, "arguments")) {
      remap_call_argument_keys(*arguments, renames);
      ++counts.params_restored;
    }
  }
  if (switches.convert_custom_calls && table.is_converted_custom(flat)) {
    AgentToolName agent = table.agent_name(flat);
    std::string arguments;
    // Missing or non-text arguments leave an empty "input".
    if (auto it = call.find("arguments"); it != call.end()) {
      if (it->is_string()) arguments = it->get<std::string>();
      call.erase(it);
    }
    call["type"] = "custom_tool_call";
    call["input"] = custom_input_from_arguments(arguments);
    call["name"] = std::move(agent.name);
    if (agent.ns) {
      call["namespace"] = std::move(*agent.ns);
      ++counts.calls_unflattened;
    }
    ++counts.custom_calls_converted;
    return;
  }
  if (switches.unflatten_calls) {
    if (auto agent = table.unflatten(flat)) {
      call["name"] = std::move(agent->second);
      call["namespace"] = std::move(agent->first);
      ++counts.calls_unflattened;
    }
  }
}

}  // namespace

// A call is repaired before its members are walked. Arguments held as JSON text are a string here,
// so nothing inside them is visited.
void function_call_to_custom_call(json::Value& value, const ToolNameTable& table, const RepairSwitches& switches,
                                  CallRepairCounts& counts) {
  if (value.is_object()) {
    if (read::text_or_empty(value, "type") == "function_call" && read::text(value, "name") != nullptr) {
      repair_call(value, table, switches, counts);
    }
    for (auto& [key, member] : value.items()) function_call_to_custom_call(member, table, switches, counts);
  } else if (value.is_array()) {
    for (json::Value& element : value) function_call_to_custom_call(element, table, switches, counts);
  }
}

// `{"input":"ls"}` gives `ls`; `{"input":5}` or text that does not parse comes back unchanged.
std::string custom_input_from_arguments(std::string_view arguments) {
  auto parsed = json::parse(arguments);
  if (parsed) {
    if (const std::string* input = read::text(*parsed, "input")) return *input;
  }
  return std::string(arguments);
}

std::optional<TokenCounts> usage_from_timings(const json::Value& reply, const json::Value* timings) {
  static const json::Value none;
  const json::Value* usage = read::member(reply, "usage");
  if (usage != nullptr && !usage->is_object()) usage = nullptr;
  const json::Value& timing = timings != nullptr ? *timings : none;
  auto usage_count = [&](std::initializer_list<std::string_view> keys) -> std::optional<std::uint64_t> {
    return usage != nullptr ? read::as_count(read::path(*usage, keys)) : std::nullopt;
  };

  std::optional<std::uint64_t> input = usage_count({"input_tokens"});
  if (!input) {
    // With no usage, prompt_n 20 and cache_n 100 give 120 input tokens, 100 of them cached. A
    // cache_n without prompt_n gives no input count.
    if (auto prompt = read::count(timing, "prompt_n")) input = *prompt + read::count(timing, "cache_n").value_or(0);
  }
  std::optional<std::uint64_t> output = usage_count({"output_tokens"});
  if (!output) output = read::count(timing, "predicted_n");
  if (!input && !output) return std::nullopt;

  TokenCounts counts;
  counts.input_tokens = input.value_or(0);
  counts.output_tokens = output.value_or(0);
  std::optional<std::uint64_t> cached = usage_count({"input_tokens_details", "cached_tokens"});
  if (!cached) cached = read::count(timing, "cache_n");
  // The two sources can disagree: a reported input of 50 with cache_n 100 is capped at 50 cached.
  counts.cached_tokens = std::min(cached.value_or(0), counts.input_tokens);
  counts.reasoning_tokens =
      std::min(usage_count({"output_tokens_details", "reasoning_tokens"}).value_or(0), counts.output_tokens);
  return counts;
}

}  // namespace zqv::shim
