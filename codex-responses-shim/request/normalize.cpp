#include "codex-responses-shim/request/normalize.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <string_view>
#include <utility>

#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/request/detail/freeform.hpp"
#include "codex-responses-shim/request/detail/network.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {
namespace {

constexpr std::string_view own_blob_prefix = "zqv:";

std::string text_or(const json::Value& value, std::string_view key, std::string_view fallback) {
  const std::string* text = read::text(value, key);
  return text != nullptr ? *text : std::string(fallback);
}

bool is_plain_namespace(std::string_view ns) { return ns.empty() || ns == "functions"; }

// ---- Step 1: tools -------------------------------------------------------

void dissolve_namespace(json::Value& namespace_tool, json::Value::array_t& out, const Rules& rules,
                        RequestRewrites& rewrites) {
  const std::string ns = text_or(namespace_tool, "name", "");
  const std::string description = text_or(namespace_tool, "description", "");
  json::Value inner = json::Value::array();
  if (auto it = namespace_tool.find("tools"); it != namespace_tool.end()) {
    if (it->is_array()) inner = std::move(*it);
    namespace_tool.erase(it);
  }
  ++rewrites.namespaces_flattened;
  for (json::Value& tool : inner) {
    if (!tool.is_object()) continue;
    const std::string* type = read::text(tool, "type");
    if (type != nullptr && *type == "function") {
      tool["name"] = rewrites.tools.flatten(ns, read::text_or_empty(tool, "name"));
      append_namespace_description(tool, description);
      ++rewrites.tools_flattened;
      out.push_back(std::move(tool));
    } else if (type != nullptr && *type == "custom" && rules.on(Rule::freeform_as_function)) {
      std::string flat = rewrites.tools.flatten(ns, read::text_or_empty(tool, "name"));
      json::Value function = freeform_tool_to_function(tool, std::move(flat), rewrites.tools);
      append_namespace_description(function, description);
      ++rewrites.custom_tools_converted;
      out.push_back(std::move(function));
    } else {
      rewrites.unsupported_tools.push_back((type != nullptr ? *type : std::string("?")) + ":" + ns + "/" +
                                           text_or(tool, "name", "?") + " (inside namespace)");
    }
  }
}

void rewrite_tools(json::Value& request, const Rules& rules, RequestRewrites& rewrites) {
  json::Value* tools = read::member(request, "tools");
  if (tools == nullptr || !tools->is_array()) return;
  json::Value::array_t taken = std::move(tools->get_ref<json::Value::array_t&>());
  json::Value::array_t kept;
  for (json::Value& tool : taken) {
    const std::string* type = read::text(tool, "type");
    if (type == nullptr || *type == "function") {
      kept.push_back(std::move(tool));
    } else if (*type == "custom" && rules.on(Rule::freeform_as_function)) {
      kept.push_back(freeform_tool_to_function(tool, std::string(read::text_or_empty(tool, "name")), rewrites.tools));
      ++rewrites.custom_tools_converted;
    } else if (*type == "namespace" && rules.on(Rule::flatten_namespaces)) {
      dissolve_namespace(tool, kept, rules, rewrites);
    } else {
      const std::string* name = read::text(tool, "name");
      rewrites.unsupported_tools.push_back(name != nullptr ? *type + ":" + *name : *type);
      if (!rules.on(Rule::drop_unsupported_tools)) kept.push_back(std::move(tool));
    }
  }
  *tools = std::move(kept);
  if (!rules.on(Rule::alias_params)) return;
  for (json::Value& tool : *tools) rewrites.params_aliased += alias_parameters(tool, rewrites.tools);
}

// ---- Step 3: history -----------------------------------------------------

bool is_hosted_tool_item(std::string_view type) {
  return type == "compaction" || type == "compaction_summary" || type == "web_search_call" ||
         type == "tool_search_call" || type == "tool_search_output" || type == "image_generation_call";
}

void drop_hosted_tool_items(json::Value::array_t& items, RequestRewrites& rewrites) {
  const auto removed = std::erase_if(items, [](const json::Value& item) {
    const std::string* type = read::text(item, "type");
    return type != nullptr && is_hosted_tool_item(*type);
  });
  rewrites.history_items_dropped += removed;
}

bool is_call_output(std::string_view type) {
  return type == "function_call_output" || type == "custom_tool_call_output";
}

// A tool result's images go into a user message right after it: chat and
// Messages upstreams take images only in messages.
void move_output_images(json::Value::array_t& items, RequestRewrites& rewrites) {
  json::Value::array_t out;
  out.reserve(items.size());
  for (json::Value& item : items) {
    const std::string* type = read::text(item, "type");
    json::Value* output = read::member(item, "output");
    const bool has_image = type != nullptr && is_call_output(*type) && output != nullptr && output->is_array() &&
                           std::any_of(output->begin(), output->end(), [](const json::Value& part) {
                             return read::text_or_empty(part, "type") == "input_image";
                           });
    if (!has_image) {
      out.push_back(std::move(item));
      continue;
    }
    json::Value images = json::Value::array();
    std::string text;
    for (json::Value& part : *output) {
      if (read::text_or_empty(part, "type") == "input_image") {
        images.push_back(std::move(part));
      } else if (const std::string* part_text = read::text(part, "text")) {
        text += *part_text;
        text += '\n';
      }
    }
    text += "[" + std::to_string(images.size()) + " image(s) returned; they follow in the next message]";
    *output = std::move(text);
    json::Value content =
        json::Value::array({{{"type", "input_text"}, {"text", "Image(s) returned by the tool call above:"}}});
    for (json::Value& image : images) content.push_back(std::move(image));
    out.push_back(std::move(item));
    out.push_back({{"type", "message"}, {"role", "user"}, {"content", std::move(content)}});
    ++rewrites.output_images_moved;
  }
  items = std::move(out);
}

void convert_custom_history(json::Value::array_t& items, RequestRewrites& rewrites) {
  for (json::Value& item : items) {
    const std::string type(read::text_or_empty(item, "type"));
    if (type == "custom_tool_call_output") {
      item["type"] = "function_call_output";
      item.erase("name");
      ++rewrites.history_custom_converted;
    } else if (type == "custom_tool_call") {
      std::string input;
      if (auto it = item.find("input"); it != item.end()) {
        input = it->is_string() ? it->get<std::string>() : json::to_compact(*it);
        item.erase(it);
      }
      item["type"] = "function_call";
      item["arguments"] = json::to_compact(json::Value{{"input", std::move(input)}});
      const std::string name(read::text_or_empty(item, "name"));
      const std::string* ns = read::text(item, "namespace");
      if (ns != nullptr && !is_plain_namespace(*ns)) {
        rewrites.tools.add_converted_custom(rewrites.tools.flatten(*ns, name));
      } else {
        rewrites.tools.add_converted_custom(name);
      }
      ++rewrites.history_custom_converted;
    }
  }
}

void rename_namespaced_calls(json::Value::array_t& items, RequestRewrites& rewrites) {
  for (json::Value& item : items) {
    if (read::text_or_empty(item, "type") != "function_call") continue;
    auto it = item.find("namespace");
    if (it == item.end()) continue;
    const std::string ns = it->is_string() ? it->get<std::string>() : std::string();
    item.erase(it);
    if (is_plain_namespace(ns)) continue;
    item["name"] = rewrites.tools.flatten(ns, read::text_or_empty(item, "name"));
    ++rewrites.history_calls_renamed;
  }
}

// Calls and results must pair up by id; the agent's history can lack them
// (for instance after a compaction). Results without an id answer the oldest
// call still open.
void synthesize_call_ids(json::Value::array_t& items, RequestRewrites& rewrites) {
  std::deque<std::string> open;
  std::uint64_t n = 1;
  auto next_id = [&] { return "call_zqv_" + std::to_string(n++); };
  for (json::Value& item : items) {
    const std::string_view type = read::text_or_empty(item, "type");
    const std::string* id = read::text(item, "call_id");
    const bool has_id = id != nullptr && !id->empty();
    if (type == "function_call") {
      if (!has_id) {
        item["call_id"] = next_id();
        ++rewrites.call_ids_synthesized;
      }
      open.push_back(item["call_id"].get<std::string>());
    } else if (type == "function_call_output") {
      if (has_id) {
        std::erase(open, *id);
      } else {
        if (!open.empty()) {
          item["call_id"] = std::move(open.front());
          open.pop_front();
        } else {
          item["call_id"] = next_id();
        }
        ++rewrites.call_ids_synthesized;
      }
    }
  }
}

void repair_reasoning_items(json::Value::array_t& items, RequestRewrites& rewrites) {
  std::erase_if(items, [&](json::Value& item) {
    if (read::text_or_empty(item, "type") != "reasoning") return false;
    const json::Value::array_t* content = read::array(item, "content");
    if (content != nullptr && !content->empty()) return false;
    std::string summary = summary_text(item);
    if (summary.empty()) {
      ++rewrites.reasoning_items_dropped;
      return true;
    }
    item["content"] = json::Value::array({{{"type", "reasoning_text"}, {"text", std::move(summary)}}});
    ++rewrites.reasoning_items_repaired;
    return false;
  });
}

void alias_history_arguments(json::Value::array_t& items, const RequestRewrites& rewrites) {
  for (json::Value& item : items) {
    if (read::text_or_empty(item, "type") != "function_call") continue;
    const std::string* name = read::text(item, "name");
    if (name == nullptr) continue;
    const auto pairs = rewrites.tools.renames_for(*name);
    if (pairs.empty()) continue;
    if (json::Value* arguments = read::member(item, "arguments")) {
      const auto swapped = swap_alias_pairs(pairs);
      remap_call_argument_keys(*arguments, swapped);
    }
  }
}

void rewrite_history(json::Value::array_t& items, const Rules& rules, RequestRewrites& rewrites) {
  if (rules.on(Rule::drop_unsupported_tools)) drop_hosted_tool_items(items, rewrites);
  if (rules.on(Rule::move_output_images)) move_output_images(items, rewrites);
  if (rules.on(Rule::freeform_as_function)) convert_custom_history(items, rewrites);
  if (rules.on(Rule::flatten_namespaces)) rename_namespaced_calls(items, rewrites);
  if (rules.on(Rule::synthesize_call_ids)) synthesize_call_ids(items, rewrites);
  if (rules.on(Rule::repair_reasoning_items)) repair_reasoning_items(items, rewrites);
  if (rules.on(Rule::alias_params)) alias_history_arguments(items, rewrites);
}

// ---- Step 4: system and developer messages -------------------------------

bool is_message(const json::Value& item) {
  const json::Value* type = read::member(item, "type");
  return type == nullptr || !type->is_string() || type->get_ref<const std::string&>() == "message";
}

// The agent sends its standing instructions (system and developer messages)
// and its standing context (the user messages of agent_context_starts) with
// every request: first in a new conversation, and after a compaction, where
// it rebuilds the history, just before the latest user message. Wherever
// they stand they hold for the whole conversation, so the instructions take
// the developer text and the context goes to the front of the input, each in
// the order it came (a later update still follows what it replaces). The
// prompt then starts the same on every turn, and the server reuses it.
void fold_developer_messages(json::Value& request, json::Value::array_t& items, RequestRewrites& rewrites) {
  std::vector<std::string> folded;
  json::Value::array_t context;
  json::Value::array_t rest;
  rest.reserve(items.size());
  for (json::Value& item : items) {
    const std::string_view role = is_message(item) ? read::text_or_empty(item, "role") : std::string_view();
    if (role == "system" || role == "developer") {
      std::string text = content_text(item);
      if (!text.empty()) folded.push_back(std::move(text));
      ++rewrites.developer_messages_folded;
    } else if (role == "user" && is_agent_context(item)) {
      if (!rest.empty()) ++rewrites.context_messages_moved;
      context.push_back(std::move(item));
    } else {
      rest.push_back(std::move(item));
    }
  }
  items = std::move(context);
  items.insert(items.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  if (folded.empty()) return;
  std::string instructions;
  if (const std::string* former = read::text(request, "instructions"); former != nullptr && !former->empty()) {
    instructions = *former;
  }
  for (const std::string& text : folded) {
    if (!instructions.empty()) instructions += "\n\n";
    instructions += text;
  }
  request["instructions"] = std::move(instructions);
}

json::Value::array_t* input_items(json::Value& request) {
  json::Value* input = read::member(request, "input");
  return input != nullptr && input->is_array() ? &input->get_ref<json::Value::array_t&>() : nullptr;
}

}  // namespace

RequestRewrites normalize_responses_request(json::Value& request, const Rules& rules) {
  RequestRewrites rewrites;
  if (!request.is_object()) return rewrites;
  rewrite_tools(request, rules, rewrites);
  if (json::Value::array_t* items = input_items(request)) rewrite_history(*items, rules, rewrites);
  if (rules.on(Rule::fold_developer_messages)) {
    if (json::Value::array_t* items = input_items(request)) fold_developer_messages(request, *items, rewrites);
  }
  if (rules.on(Rule::network_note)) rewrites.network_hint = add_network_note(request);
  return rewrites;
}

std::uint64_t keep_own_reasoning_items(json::Value& input, std::string_view prefix) {
  if (!input.is_array()) return 0;
  return std::erase_if(input.get_ref<json::Value::array_t&>(), [&](json::Value& item) {
    if (read::text_or_empty(item, "type") != "reasoning") return false;
    json::Value* blob = read::member(item, "encrypted_content");
    if (blob == nullptr || !blob->is_string() || !blob->get_ref<const std::string&>().starts_with(prefix)) return true;
    *blob = blob->get_ref<const std::string&>().substr(prefix.size());
    if (auto content = item.find("content"); content != item.end() && content->is_null()) item.erase(content);
    return false;
  });
}

std::uint64_t drop_foreign_reasoning_items(json::Value& input) {
  if (!input.is_array()) return 0;
  return std::erase_if(input.get_ref<json::Value::array_t&>(), [](const json::Value& item) {
    if (read::text_or_empty(item, "type") != "reasoning") return false;
    const std::string* blob = read::text(item, "encrypted_content");
    return blob != nullptr && blob->starts_with(own_blob_prefix);
  });
}

std::string summary_text(const json::Value& item) {
  std::string text;
  const json::Value::array_t* summary = read::array(item, "summary");
  if (summary == nullptr) return text;
  bool first = true;
  for (const json::Value& part : *summary) {
    const std::string* part_text = read::text(part, "text");
    if (part_text == nullptr) continue;
    if (!first) text += "\n\n";
    text += *part_text;
    first = false;
  }
  return text;
}

void append_namespace_description(json::Value& tool, std::string_view description) {
  if (description.empty()) return;
  const std::string* own = read::text(tool, "description");
  if (own != nullptr && !own->empty()) {
    tool["description"] = *own + "\n\n(" + std::string(description) + ")";
  } else {
    tool["description"] = std::string(description);
  }
}

}  // namespace zqv::shim
