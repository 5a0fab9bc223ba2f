#include "codex-responses-shim/request/detail/network.hpp"

#include <span>

#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"

namespace zqv::shim {

bool network_access_note(std::string& text) {
  bool inserted = false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t found = text.find(network_enabled_statement, from);
    if (found == std::string::npos) return inserted;
    const std::size_t after = found + network_enabled_statement.size();
    if (text.compare(after, network_note.size(), network_note) != 0) {
      text.insert(after, network_note);
      inserted = true;
    }
    from = after;  // the note holds no statement, so the search may pass over it
  }
}

bool add_network_note(json::Value& request) {
  bool changed = false;
  if (json::Value* instructions = read::member(request, "instructions");
      instructions != nullptr && instructions->is_string()) {
    changed |= network_access_note(instructions->get_ref<std::string&>());
  }
  json::Value* input = read::member(request, "input");
  if (input == nullptr || !input->is_array()) return changed;
  for (json::Value& item : *input) {
    if (!is_instruction_message(item)) continue;
    json::Value* content = read::member(item, "content");
    if (content == nullptr) continue;
    if (content->is_string()) {
      changed |= network_access_note(content->get_ref<std::string&>());
    } else if (content->is_array()) {
      for (json::Value& part : *content) {
        json::Value* text = read::member(part, "text");
        if (text != nullptr && text->is_string()) changed |= network_access_note(text->get_ref<std::string&>());
      }
    }
  }
  return changed;
}

EscalationContext gather_network_hints(const json::Value& request, std::string_view tool_name) {
  EscalationContext context;
  bool enabled = false;
  if (const std::string* instructions = read::text(request, "instructions")) {
    enabled = network_state_of_text(*instructions, enabled);
  }
  const json::Value::array_t* input = read::array(request, "input");
  std::span<const json::Value> items;
  if (input != nullptr) items = std::span<const json::Value>(input->data(), input->size());
  enabled = network_note_for_message(items, enabled);
  context.network_enabled = enabled;
  if (enabled) exec_command_cmd(items, tool_name, context.commands);
  return context;
}

}  // namespace zqv::shim
