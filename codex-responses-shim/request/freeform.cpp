#include "codex-responses-shim/request/detail/freeform.hpp"

#include <string_view>
#include <utility>

#include "codex-responses-shim/dialect/json_read.hpp"

namespace zqv::shim {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_alias_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string alias_for(std::string_view name, std::uint64_t& n, const json::Value& properties) {
  std::string kept;
  for (char c : name) {
    if (is_alias_char(c)) kept += c;
  }
  std::string candidate = "p" + std::to_string(n) + (kept.empty() ? "" : "_" + kept);
  while (properties.contains(candidate)) {
    ++n;
    candidate = "p" + std::to_string(n);
  }
  ++n;
  return candidate;
}

}  // namespace

json::Value freeform_tool_to_function(const json::Value& tool, std::string name, ToolNameTable& table) {
  std::string description(read::text_or_empty(tool, "description"));
  if (const json::Value* format = read::member(tool, "format")) {
    if (const std::string* definition = read::text(*format, "definition")) {
      const std::string* syntax = read::text(*format, "syntax");
      description += "\n\nPass the complete input as the `input` string argument. It must match this ";
      description += syntax != nullptr ? *syntax : std::string("grammar");
      description += " grammar:\n";
      description += *definition;
    }
  }
  table.add_converted_custom(name);
  return json::Value{
      {"type", "function"},
      {"name", std::move(name)},
      {"description", std::move(description)},
      {"strict", false},
      {"parameters",
       {{"type", "object"},
        {"properties",
         {{"input", {{"type", "string"}, {"description", "The complete freeform input for this tool."}}}}},
        {"required", json::Value::array({"input"})},
        {"additionalProperties", false}}},
  };
}

std::uint64_t alias_parameters(json::Value& tool, ToolNameTable& table) {
  const std::string* tool_name = read::text(tool, "name");
  json::Value* parameters = read::member(tool, "parameters");
  json::Value* properties = parameters != nullptr ? read::member(*parameters, "properties") : nullptr;
  if (tool_name == nullptr || properties == nullptr || !properties->is_object()) return 0;

  std::vector<std::string> originals;  // the object's order is byte order already
  for (const auto& [key, value] : properties->items()) {
    if (!is_ascii(key)) originals.push_back(key);
  }
  if (originals.empty()) return 0;

  std::vector<KeyRename> pairs;
  std::uint64_t n = 1;
  for (const std::string& original : originals) {
    std::string alias = alias_for(original, n, *properties);
    json::Value moved = std::move((*properties)[original]);
    properties->erase(original);
    (*properties)[alias] = std::move(moved);
    pairs.emplace_back(std::move(alias), original);
  }
  if (json::Value* required = read::member(*parameters, "required"); required != nullptr && required->is_array()) {
    for (json::Value& entry : *required) {
      if (!entry.is_string()) continue;
      for (const auto& [alias, original] : pairs) {
        if (entry.get_ref<const std::string&>() == original) {
          entry = alias;
          break;
        }
      }
    }
  }
  const std::string name = *tool_name;
  for (auto& [alias, original] : pairs) table.add_argument_rename(name, alias, original);
  return pairs.size();
}

std::vector<KeyRename> swap_alias_pairs(std::span<const KeyRename> pairs) {
  std::vector<KeyRename> swapped;
  swapped.reserve(pairs.size());
  for (const auto& [alias, original] : pairs) swapped.emplace_back(original, alias);
  return swapped;
}

}  // namespace zqv::shim
