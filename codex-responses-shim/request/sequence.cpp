/*
 * Carries one request from parsed JSON to the finished upstream body by editing the same JSON
 * value step after step, so each step sees what the earlier ones left and the caller's value stays
 * changed. A compact text copy is then measured for the notes and, on the Responses dialect, sent
 * as it is; the chat and messages dialects are built from the JSON value instead. Text and value
 * must therefore agree once the notes are placed. What the steps found collects in one
 * RewriteResult, from which the trail line is composed before any translation.
 */
#include "codex-responses-shim/request/sequence.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/dialect/messages.hpp"
#include "codex-responses-shim/request/detail/network.hpp"

namespace zqv::shim {
namespace {

// Runs before normalization, so items removed here never reach its reasoning repair or its
// counters. For a remote host with the prefix model "m1", the prefix is "zqv:resp:m1:", and an
// item holding "zqv:resp:m1:abc" goes on with "abc". Without an input, or on a translated dialect,
// nothing is filtered and the count is 0.
std::uint64_t filter_reasoning(json::Value& request, const RewriteTarget& target, const RewriteRequest& known) {
  json::Value* input = read::member(request, "input");
  if (input == nullptr || target.dialect != Dialect::responses) return 0;
  if (target.remote_host) {
    const std::string prefix = "zqv:resp:" + known.reasoning_prefix_model.value_or("") + ":";
    return keep_own_reasoning_items(*input, prefix);
  }
  return drop_foreign_reasoning_items(*input);
}

void place_notes(json::Value& request, const RewriteTarget& target, const Rules& rules, const RewriteRequest& known,
                 const TokenEstimate& estimate, std::string& body, RewriteResult& result) {
  std::optional<WrapUp> wrap_up;
  if (rules.on(Rule::wrap_up_note)) {
    const std::uint64_t inline_data = data_url_bytes(request);
    // The sizes are unsigned, so the comparison keeps the difference from wrapping round: 5000
    // bytes with 1200 inline give 3800, and a body no larger than its inline data gives 0.
    result.request_size = body.size() > inline_data ? body.size() - inline_data : 0;
    // The estimate is keyed by the cache key as received, since slot pinning may already have put
    // another one in the request. An empty estimate function counts as 0 tokens.
    result.token_estimate = estimate ? estimate(known.prompt_cache_key, result.request_size) : 0;
    WrapUp need = wrap_up_state(request, result.token_estimate, true, target.context_tokens.value_or(0));
    if (need.kind != WrapUp::Kind::none) wrap_up = need;
  }
  std::optional<Repetition> repeat;
  if (rules.on(Rule::repeat_note)) {
    Repetition runs = pair_calls_with_outputs(request);
    if (runs.repeated) repeat = runs;
  }
  if (!wrap_up && !repeat) return;
  // One note covers both findings. They are recorded after the append has worked, so the trail
  // line can't report a note that the request doesn't carry.
  auto note = context_notes(wrap_up, repeat.has_value(), repeat ? repeat->count : 0);
  if (!note || !append_input_text(request, *note)) return;  // nowhere to put it: forget both
  result.wrap_up = wrap_up;
  if (repeat) result.repeat_runs = repeat->count;
  // The Responses dialect sends this text, so without a new copy the note would be in the JSON
  // value but not in what goes upstream.
  body = json::to_compact(request);
}

}  // namespace

std::string_view dialect_name(Dialect dialect) {
  switch (dialect) {
    case Dialect::messages: return "AnthropicMessages";
    case Dialect::chat: return "ChatCompletions";
    case Dialect::responses: break;
  }
  return "Responses";
}

RewriteResult rewrite_request(json::Value& request, const RewriteTarget& target, const Rules& rules,
                              const RewriteRequest& known, const TokenEstimate& estimate) {
  RewriteResult result;
  result.reasoning_items_left_out = filter_reasoning(request, target, known);
  result.rewrites = normalize_responses_request(request, rules);
  if (rules.on(Rule::drop_needless_escalations)) result.network = gather_network_hints(request, "exec_command");

  // The route_model switch counts for the local upstream alone: with no pin table, routing is
  // applied even when the rule is off.
  if (target.pin_table == nullptr || rules.on(Rule::route_model)) {
    if (auto matched = apply_routing(request, target.models)) result.route_label = matched->name;
  }
  if (target.pin_table != nullptr && rules.on(Rule::pin_cache_slot)) {
    SlotChoice choice = set_prompt_cache_key(request, *target.pin_table, known.background);
    if (choice.assigned) result.pinned_slot = choice.slot;
  }
  // The local server says in its stream how far it has read the prompt, which
  // takes minutes on a processor: the person sees it while the turn waits.
  if (target.pin_table != nullptr) {
    if (const json::Value* stream = read::member(request, "stream"); stream != nullptr && *stream == true) {
      request["return_progress"] = true;
    }
  }

  // Must follow routing, pinning and return_progress, or the Responses body would go out without
  // them.
  std::string body = json::to_compact(request);
  place_notes(request, target, rules, known, estimate, body, result);
  result.lines.push_back(trail_line(result, rules));

  switch (target.dialect) {
    case Dialect::chat: {
      RequestBuild built = build_chat_request(request);
      result.body = std::move(built.body);
      result.reply_model = std::move(built.model);
      result.lines.push_back(fmt::format("translated for {}", dialect_name(target.dialect)));
      break;
    }
    case Dialect::messages: {
      RequestBuild built = build_messages_request(request);
      result.body = std::move(built.body);
      result.reply_model = std::move(built.model);
      result.conversation_hash = built.prompt_hash;
      result.thinking_replayed = built.thinking_replayed;
      result.lines.push_back(fmt::format("translated for {}{}", dialect_name(target.dialect),
                                         built.thinking_replayed ? " (thinking replayed)" : ""));
      break;
    }
    case Dialect::responses:
      result.body = std::move(body);
      if (result.reasoning_items_left_out > 0) {
        result.lines.push_back(
            fmt::format("left out {} reasoning items this model can't read", result.reasoning_items_left_out));
      }
      break;
  }
  // Read from the Responses request whatever the dialect; a missing or non-boolean "stream" counts
  // as false.
  const json::Value* stream = read::member(request, "stream");
  result.stream = stream != nullptr && stream->is_boolean() && stream->get<bool>();
  return result;
}

std::string trail_line(const RewriteResult& result, const Rules& rules) {
  const RequestRewrites& r = result.rewrites;
  std::string line = fmt::format(
      "rule1 namespaces={} tools={} history={} | rule2 tools={} history={} | rule4 call_ids={} | "
      "rule6 repaired={} dropped={} | rule14 folded={} moved={}",
      r.namespaces_flattened, r.tools_flattened, r.history_calls_renamed, r.custom_tools_converted,
      r.history_custom_converted, r.call_ids_synthesized, r.reasoning_items_repaired, r.reasoning_items_dropped,
      r.developer_messages_folded, r.context_messages_moved);
  // Either value brings in both fields, with "-" for the absent one: route "fast" without a slot
  // gives "route=fast rule12 slot=-". Slot 0 still prints as 0, because presence is tested, not
  // the number.
  if (result.route_label || result.pinned_slot) {
    line += fmt::format(" | rule10 route={} rule12 slot={}", result.route_label.value_or("-"),
                        result.pinned_slot ? std::to_string(*result.pinned_slot) : std::string("-"));
  }
  if (!r.unsupported_tools.empty()) {
    line += rules.on(Rule::drop_unsupported_tools) ? " | rule3 dropped: " : " | still-unsupported: ";
    line += fmt::format("{}", fmt::join(r.unsupported_tools, ", "));
  }
  if (r.network_hint) line += " | rule16 network hint";
  if (result.wrap_up) {
    if (result.wrap_up->kind == WrapUp::Kind::compacted) {
      line += " | rule19 wrap-up note (compacted)";
    } else {
      line += fmt::format(" | rule19 wrap-up note (~{} of {} tokens)", result.wrap_up->used, result.wrap_up->context);
    }
  }
  if (result.repeat_runs) line += fmt::format(" | rule20 repeat note ({} identical runs)", *result.repeat_runs);
  return line;
}

}  // namespace zqv::shim
