#include "codex-responses-shim/dialect/item_text.hpp"

#include "codex-responses-shim/dialect/json_read.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::shim {
namespace {

// The "text" members of an array's elements that are text, joined.
std::string join_texts(const json::Value::array_t& elements, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const json::Value& element : elements) {
    const std::string* text = read::text(element, "text");
    if (text == nullptr) continue;
    if (!first) out += separator;
    out += *text;
    first = false;
  }
  return out;
}

bool is_tool_name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void tag_reasoning(json::Value& value, std::string_view key, std::uint64_t& changed) {
  if (value.is_object()) {
    if (read::text_or_empty(value, "type") == "reasoning") {
      json::Value* blob = read::member(value, "encrypted_content");
      if (blob != nullptr && blob->is_string() && !blob->get_ref<const std::string&>().starts_with("zqv:")) {
        std::string tagged = "zqv:resp:";
        tagged += key;
        tagged += ':';
        tagged += blob->get_ref<const std::string&>();
        *blob = std::move(tagged);
        ++changed;
      }
    }
    for (auto& [name, member] : value.items()) tag_reasoning(member, key, changed);
  } else if (value.is_array()) {
    for (json::Value& element : value) tag_reasoning(element, key, changed);
  }
}

}  // namespace

std::string content_text(const json::Value& item) {
  const json::Value* content = read::member(item, "content");
  if (content == nullptr) return {};
  if (content->is_string()) return content->get<std::string>();
  if (content->is_array()) return join_texts(content->get_ref<const json::Value::array_t&>(), "\n\n");
  return {};
}

std::string json_value_text(const json::Value& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) return join_texts(value.get_ref<const json::Value::array_t&>(), "\n");
  return json::to_compact(value);
}

std::string sanitize_tool_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const text::DecodedChar c = text::decode_at(name, pos);
    out += (c.valid && is_tool_name_char(c.code_point)) ? static_cast<char>(c.code_point) : '_';
    pos += c.length;
  }
  if (out.empty()) out = "call";
  return out;
}

bool is_context_overflow_text(std::string_view text) {
  const std::string lower = zqv::text::to_lower(text);
  auto has = [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; };
  return has("prompt is too long") || has("context window") || has("context length") ||
         (has("input token count") && has("exceeds")) || (has("too many tokens") && has("input"));
}

bool is_instruction_message(const json::Value& item) {
  const std::string* role = read::text(item, "role");
  if (role == nullptr) return false;
  if (*role == "system" || *role == "developer") return true;
  return *role == "user" && content_text(item).starts_with("<developer_note>");
}

bool is_agent_context(const json::Value& item) {
  const std::string text = content_text(item);
  for (std::string_view start : agent_context_starts) {
    if (text.starts_with(start)) return true;
  }
  return false;
}

std::vector<std::string> format_exec_output(std::string_view text) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Chunk ID:") || line.starts_with("Wall time:") ||
        line.starts_with("Process running with session ID")) {
      continue;
    }
    lines.emplace_back(line);
  }
  return lines;
}

void remap_call_argument_keys(json::Value& arguments, std::span<const KeyRename> renames) {
  if (!arguments.is_string()) return;
  auto parsed = json::parse(arguments.get_ref<const std::string&>());
  if (!parsed || !parsed->is_object()) return;
  json::Value& object = *parsed;
  for (const auto& [from, to] : renames) {
    auto it = object.find(from);
    if (it == object.end()) continue;
    json::Value moved = std::move(*it);
    object.erase(it);
    object[to] = std::move(moved);
  }
  arguments = json::to_compact(object);
}

std::uint64_t count_own_reasoning_blobs(json::Value& value, std::string_view key) {
  std::uint64_t changed = 0;
  tag_reasoning(value, key, changed);
  return changed;
}

}  // namespace zqv::shim
