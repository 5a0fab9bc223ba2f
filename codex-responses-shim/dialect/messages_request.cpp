// Responses request -> Messages request body.

#include <algorithm>
#include <variant>
#include <vector>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "codex-responses-shim/dialect/messages.hpp"
#include "zqv-core/text/ascii.hpp"

namespace zqv::shim {
namespace {

constexpr std::uint64_t default_max_tokens = 64000;
constexpr std::string_view pdf_data_prefix = "data:application/pdf;base64,";

struct PlainBlock {
  json::Value block;
};
struct ToolUseBlock {
  std::string id;
  std::string name;
  std::optional<std::string> raw_input;  // the arguments as the agent stored them
  json::Value input;
};
struct ReplayedThinking {
  json::Value block;
  std::uint64_t prefix_hash = 0;
};
using Block = std::variant<PlainBlock, ToolUseBlock, ReplayedThinking>;

struct Turn {
  std::vector<Block> blocks;
  MessagesRole role = MessagesRole::user;
};

std::string_view role_word(MessagesRole role) { return role == MessagesRole::user ? "user" : "assistant"; }

json::Value make_text_block(std::string_view text) { return {{"text", text}, {"type", "text"}}; }

json::Value tool_use_object(const ToolUseBlock& use, json::Value input) {
  return {{"id", use.id}, {"input", std::move(input)}, {"name", use.name}, {"type", "tool_use"}};
}

json::Value missing_result_block(std::string_view id) {
  return {{"content", missing_call_result_text}, {"is_error", true}, {"tool_use_id", id}, {"type", "tool_result"}};
}

// The id a tool result answers, when the block is one.
const std::string* tool_result_use_id(const Block& block) {
  const auto* plain = std::get_if<PlainBlock>(&block);
  if (plain == nullptr || read::text_or_empty(plain->block, "type") != "tool_result") return nullptr;
  return read::text(plain->block, "tool_use_id");
}

bool is_tool_result_block(const Block& block) { return tool_result_use_id(block) != nullptr; }

void push_block(std::vector<Turn>& turns, MessagesRole role, Block block) {
  if (turns.empty() || turns.back().role != role) turns.push_back(Turn{{}, role});
  turns.back().blocks.push_back(std::move(block));
}

std::optional<ReplayedThinking> carried_thinking(const json::Value& item, std::string_view model) {
  const std::string* carried = read::text(item, "encrypted_content");
  if (carried == nullptr || !carried->starts_with(thinking_carrier_prefix)) return std::nullopt;
  auto parsed = json::parse(std::string_view(*carried).substr(thinking_carrier_prefix.size()));
  if (!parsed) return std::nullopt;
  const std::string* carried_model = read::text(*parsed, "m");
  if (carried_model == nullptr || *carried_model != model) return std::nullopt;
  const json::Value* block = read::member(*parsed, "b");
  const std::string* hash = read::text(*parsed, "h");
  if (block == nullptr || !block->is_object() || hash == nullptr) return std::nullopt;
  auto prefix_hash = parse_hex_u64(*hash);
  if (!prefix_hash) return std::nullopt;
  return ReplayedThinking{*block, *prefix_hash};
}

ToolUseBlock tool_use_of(const json::Value& item) {
  ToolUseBlock use;
  use.id = sanitize_tool_name(read::text_or_empty(item, "call_id"));
  use.name = read::text_or_empty(item, "name");
  const std::string arguments(read::text_or_empty(item, "arguments"));
  auto parsed = json::parse(arguments);
  if (parsed && parsed->is_object()) {
    use.input = std::move(*parsed);
    use.raw_input = arguments;
  } else {
    use.input = json::Value::object();
  }
  return use;
}

PlainBlock tool_result_of(const json::Value& item) {
  json::Value block = {{"tool_use_id", sanitize_tool_name(read::text_or_empty(item, "call_id"))},
                       {"type", "tool_result"}};
  const json::Value* output = read::member(item, "output");
  if (output != nullptr && output->is_array()) {
    json::Value content = json::Value::array();
    for (const json::Value& part : *output) {
      if (auto converted = messages_text_block(part)) content.push_back(std::move(*converted));
    }
    if (!content.empty()) block["content"] = std::move(content);
  } else {
    std::string text = output != nullptr ? json_value_text(*output) : std::string();
    if (!text.empty()) block["content"] = std::move(text);
  }
  return PlainBlock{std::move(block)};
}

std::vector<Turn> turns_of(const json::Value::array_t& items, std::string_view model) {
  std::vector<Turn> turns;
  for (const json::Value& item : items) {
    const std::string_view type = read::item_type(item);
    if (type == "message") {
      const MessagesRole role =
          read::text_or_empty(item, "role") == "assistant" ? MessagesRole::assistant : MessagesRole::user;
      const json::Value* content = read::member(item, "content");
      if (content == nullptr) continue;
      if (content->is_string() && !content->get_ref<const std::string&>().empty()) {
        push_block(turns, role, PlainBlock{make_text_block(content->get_ref<const std::string&>())});
      } else if (content->is_array()) {
        for (const json::Value& part : *content) {
          if (auto block = messages_content_block(part, role)) push_block(turns, role, PlainBlock{std::move(*block)});
        }
      }
    } else if (type == "reasoning") {
      if (auto thinking = carried_thinking(item, model))
        push_block(turns, MessagesRole::assistant, std::move(*thinking));
    } else if (type == "function_call") {
      push_block(turns, MessagesRole::assistant, tool_use_of(item));
    } else if (type == "function_call_output") {
      push_block(turns, MessagesRole::user, tool_result_of(item));
    }
  }
  return turns;
}

std::vector<std::string> tool_use_ids(const Turn& turn) {
  std::vector<std::string> ids;
  if (turn.role != MessagesRole::assistant) return ids;
  for (const Block& block : turn.blocks) {
    if (const auto* use = std::get_if<ToolUseBlock>(&block)) ids.push_back(use->id);
  }
  return ids;
}

// Every tool use is answered in the very next turn (a placeholder when the
// history has no answer), the first turn holds no tool result, and results
// that answer no tool use of the turn before are dropped.
void pair_uses_with_results(std::vector<Turn>& turns) {
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const std::vector<std::string> ids = tool_use_ids(turns[i]);
    const bool assistant = turns[i].role == MessagesRole::assistant;
    if (assistant && !ids.empty() && (i + 1 == turns.size() || turns[i + 1].role == MessagesRole::assistant)) {
      turns.insert(turns.begin() + static_cast<std::ptrdiff_t>(i) + 1, Turn{{}, MessagesRole::user});
    }
    if (i == 0 && turns[0].role == MessagesRole::user) std::erase_if(turns[0].blocks, is_tool_result_block);
    if (i + 1 >= turns.size() || turns[i + 1].role != MessagesRole::user) continue;

    std::vector<Block>& next = turns[i + 1].blocks;
    std::erase_if(next, [&](const Block& block) {
      const std::string* id = tool_result_use_id(block);
      return id != nullptr && std::find(ids.begin(), ids.end(), *id) == ids.end();
    });
    std::vector<Block> missing;
    for (const std::string& id : ids) {
      const bool answered = std::any_of(next.begin(), next.end(), [&](const Block& block) {
        const std::string* answer = tool_result_use_id(block);
        return answer != nullptr && *answer == id;
      });
      if (!answered) missing.push_back(PlainBlock{missing_result_block(id)});
    }
    const auto leading = std::find_if_not(next.begin(), next.end(), is_tool_result_block);
    next.insert(leading, std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
  }
}

// Keeps replayed thinking only while everything before it hashes to the value
// it was stamped with; after the first mismatch no later thinking is sent.
// Returns the hash after the last block and the number of thinking blocks kept.
std::pair<std::uint64_t, std::uint64_t> check_thinking_chain(std::vector<Turn>& turns, std::uint64_t hash) {
  bool broken = false;
  std::uint64_t kept = 0;
  for (Turn& turn : turns) {
    std::erase_if(turn.blocks, [&](const Block& block) {
      if (const auto* thinking = std::get_if<ReplayedThinking>(&block)) {
        if (!broken && thinking->prefix_hash == hash) {
          ++kept;
          return false;
        }
        broken = true;
        return true;
      }
      if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
        hash = hash_messages_block(hash, turn.role, tool_use_object(*use, use->input));
      } else {
        hash = hash_messages_block(hash, turn.role, std::get<PlainBlock>(block).block);
      }
      return false;
    });
  }
  return {hash, kept};
}

// Tool inputs go upstream byte for byte as the agent stored them. The writer
// would normalize them, so each is written as a placeholder string first and
// swapped for its raw text afterwards.
class RawInputs {
 public:
  json::Value placeholder(std::string raw) {
    std::string marker("\0zqvraw", 7);
    marker += std::to_string(raw_.size());
    marker += '\0';
    raw_.push_back(std::move(raw));
    return marker;
  }

  bool empty() const { return raw_.empty(); }

  // The body with every placeholder replaced, or none when the placeholders
  // found aren't exactly ours in order (a conversation text that happens to
  // look like one must never pull a tool's arguments into its place).
  std::optional<std::string> substitute(std::string_view body) const {
    constexpr std::string_view start = "\"\\u0000zqvraw";
    constexpr std::string_view end = "\\u0000\"";
    std::string out;
    out.reserve(body.size());
    std::size_t next = 0;
    std::size_t copied = 0;
    for (std::size_t at = body.find(start); at != std::string_view::npos; at = body.find(start, at + start.size())) {
      std::size_t digits = at + start.size();
      if (digits < body.size() && body[digits] == '+') ++digits;
      std::size_t stop = digits;
      while (stop < body.size() && body[stop] >= '0' && body[stop] <= '9') ++stop;
      if (stop == digits || body.substr(stop, end.size()) != end) continue;
      const std::string_view number = body.substr(digits, stop - digits);
      if (next >= raw_.size() || number != std::to_string(next)) return std::nullopt;
      out += body.substr(copied, at - copied);
      out += raw_[next++];
      copied = stop + end.size();
    }
    if (next != raw_.size()) return std::nullopt;
    out += body.substr(copied);
    return out;
  }

 private:
  std::vector<std::string> raw_;
};

json::Value turn_messages(const std::vector<Turn>& turns, RawInputs* raw) {
  json::Value messages = json::Value::array();
  for (const Turn& turn : turns) {
    json::Value content = json::Value::array();
    for (const Block& block : turn.blocks) {
      if (const auto* plain = std::get_if<PlainBlock>(&block)) {
        content.push_back(plain->block);
      } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
        content.push_back(
            tool_use_object(*use, raw != nullptr && use->raw_input ? raw->placeholder(*use->raw_input) : use->input));
      } else {
        content.push_back(std::get<ReplayedThinking>(block).block);
      }
    }
    messages.push_back({{"content", std::move(content)}, {"role", role_word(turn.role)}});
  }
  return messages;
}

std::optional<std::string_view> messages_effort(std::string_view effort) {
  if (effort == "xhigh" || effort == "high") return "high";
  if (effort == "medium") return "medium";
  if (effort == "low" || effort == "minimal") return "low";
  return std::nullopt;
}

json::Value body_of(const json::Value& request, const std::string& model, const std::string& instructions,
                    json::Value tools, json::Value messages) {
  json::Value body = {{"cache_control", {{"type", "ephemeral"}}},
                      {"max_tokens", read::count(request, "max_output_tokens").value_or(default_max_tokens)},
                      {"messages", std::move(messages)},
                      {"model", model},
                      {"stream", true},
                      {"thinking", {{"display", "summarized"}, {"type", "adaptive"}}}};
  if (const std::string* effort = read::as_text(read::path(request, {"reasoning", "effort"}))) {
    if (auto mapped = messages_effort(*effort)) body["output_config"] = {{"effort", *mapped}};
  }
  if (!instructions.empty()) body["system"] = instructions;
  if (!tools.empty()) {
    json::Value choice = {{"type", "auto"}};
    if (read::text_or_empty(request, "tool_choice") == "none") {
      choice = {{"type", "none"}};
    } else if (const json::Value* parallel = read::member(request, "parallel_tool_calls");
               parallel != nullptr && parallel->is_boolean() && !parallel->get<bool>()) {
      choice["disable_parallel_tool_use"] = true;
    }
    body["tool_choice"] = std::move(choice);
    body["tools"] = std::move(tools);
  }
  return body;
}

}  // namespace

std::uint64_t hash_piece(std::uint64_t hash, std::string_view piece) {
  auto feed = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  };
  const std::uint64_t length = piece.size();
  for (int shift = 0; shift < 64; shift += 8) feed(static_cast<unsigned char>(length >> shift));
  for (char c : piece) feed(static_cast<unsigned char>(c));
  return hash;
}

std::uint64_t hash_messages_block(std::uint64_t hash, MessagesRole role, const json::Value& block) {
  return hash_piece(hash_piece(hash, role_word(role)), json::to_compact(block));
}

std::optional<std::uint64_t> parse_hex_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = text::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    if (value >> 60 != 0) return std::nullopt;  // one more digit would overflow
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::optional<json::Value> messages_tool(const json::Value& tool) {
  if (read::text_or_empty(tool, "type") != "function") return std::nullopt;
  const std::string* name = read::text(tool, "name");
  if (name == nullptr) return std::nullopt;
  const json::Value* parameters = read::member(tool, "parameters");
  json::Value schema = parameters != nullptr && parameters->is_object()
                           ? *parameters
                           : json::Value{{"properties", json::Value::object()}, {"type", "object"}};
  if (!schema.contains("type")) schema["type"] = "object";
  json::Value out = {{"input_schema", std::move(schema)}, {"name", *name}};
  const std::string* description = read::text(tool, "description");
  if (description != nullptr && !description->empty()) out["description"] = *description;
  return out;
}

std::optional<json::Value> messages_image_block(const json::Value& part) {
  const std::string* address = read::text(part, "image_url");
  if (address == nullptr) address = read::as_text(read::path(part, {"image_url", "url"}));
  if (address == nullptr) return std::nullopt;
  const std::string_view url = *address;
  if (url.starts_with("data:")) {
    const std::size_t comma = url.find(',', 5);
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view header = url.substr(5, comma - 5);
    if (!header.ends_with(";base64")) return std::nullopt;
    header.remove_suffix(7);
    return json::Value{{"source", {{"data", url.substr(comma + 1)}, {"media_type", header}, {"type", "base64"}}},
                       {"type", "image"}};
  }
  if (url.starts_with("http")) {
    return json::Value{{"source", {{"type", "url"}, {"url", url}}}, {"type", "image"}};
  }
  return std::nullopt;
}

std::optional<json::Value> messages_file_block(const json::Value& part) {
  const std::string* data = read::text(part, "file_data");
  if (data == nullptr || !data->starts_with(pdf_data_prefix)) return std::nullopt;
  return json::Value{
      {"source",
       {{"data", data->substr(pdf_data_prefix.size())}, {"media_type", "application/pdf"}, {"type", "base64"}}},
      {"type", "document"}};
}

std::optional<json::Value> messages_text_block(const json::Value& part) {
  const std::string_view type = read::text_or_empty(part, "type");
  if (type == "text" || type == "input_text" || type == "output_text") {
    const std::string* text = read::text(part, "text");
    if (text == nullptr || text->empty()) return std::nullopt;
    return make_text_block(*text);
  }
  if (type == "input_image") return messages_image_block(part);
  return std::nullopt;
}

std::optional<json::Value> messages_content_block(const json::Value& part, MessagesRole role) {
  const std::string_view type = read::text_or_empty(part, "type");
  const bool assistant = role == MessagesRole::assistant;
  if (type == "text" || type == "input_text" || type == "output_text" || type == "refusal") {
    const std::string* text = read::text(part, type == "refusal" ? "refusal" : "text");
    if (text == nullptr || text->empty()) return std::nullopt;
    return make_text_block(*text);
  }
  if (type == "input_image") return assistant ? std::nullopt : messages_image_block(part);
  if (type == "input_file") return assistant ? std::nullopt : messages_file_block(part);
  return std::nullopt;
}

ImageSplit split_image_parts(std::vector<json::Value> parts) {
  ImageSplit split;
  for (json::Value& part : parts) {
    (read::text_or_empty(part, "type") == "input_image" ? split.images : split.others).push_back(std::move(part));
  }
  return split;
}

RequestBuild build_messages_request(const json::Value& request) {
  RequestBuild built;
  built.model = read::text_or_empty(request, "model");
  const std::string instructions(read::text_or_empty(request, "instructions"));

  json::Value tools = json::Value::array();
  if (const auto* offered = read::array(request, "tools")) {
    for (const json::Value& tool : *offered) {
      if (auto converted = messages_tool(tool)) tools.push_back(std::move(*converted));
    }
  }

  static const json::Value::array_t no_items;
  const json::Value::array_t* input = read::array(request, "input");
  std::vector<Turn> turns = turns_of(input != nullptr ? *input : no_items, built.model);

  for (Turn& turn : turns) {
    if (turn.role == MessagesRole::user)
      std::stable_partition(turn.blocks.begin(), turn.blocks.end(), is_tool_result_block);
  }
  pair_uses_with_results(turns);

  const std::uint64_t seed = hash_piece(hash_piece(prompt_hash_basis, instructions), json::to_compact(tools));
  const auto [hash, kept] = check_thinking_chain(turns, seed);
  built.prompt_hash = hash;
  built.thinking_replayed = kept > 0;

  std::erase_if(turns, [](const Turn& turn) { return turn.blocks.empty(); });
  if (!turns.empty() && turns.front().role == MessagesRole::assistant) {
    turns.insert(turns.begin(), Turn{{PlainBlock{make_text_block("Continue.")}}, MessagesRole::user});
  }

  RawInputs raw;
  std::string body = json::to_compact(body_of(request, built.model, instructions, tools, turn_messages(turns, &raw)));
  if (!raw.empty()) {
    if (auto substituted = raw.substitute(body)) {
      body = std::move(*substituted);
    } else {
      body = json::to_compact(body_of(request, built.model, instructions, tools, turn_messages(turns, nullptr)));
    }
  }
  built.body = std::move(body);
  return built;
}

std::optional<std::string> strip_thinking_from_messages_body(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  json::Value* messages = read::member(*parsed, "messages");
  if (messages == nullptr || !messages->is_array()) return std::nullopt;
  auto is_thinking = [](const json::Value& block) {
    const std::string_view type = read::text_or_empty(block, "type");
    return type == "thinking" || type == "redacted_thinking";
  };
  auto& list = messages->get_ref<json::Value::array_t&>();
  for (json::Value& message : list) {
    if (json::Value* content = read::member(message, "content"); content != nullptr && content->is_array()) {
      std::erase_if(content->get_ref<json::Value::array_t&>(), is_thinking);
    }
  }
  std::erase_if(list, [](const json::Value& message) {
    const json::Value* content = read::member(message, "content");
    return content != nullptr && content->is_array() && content->empty();
  });
  return json::to_compact(*parsed);
}

}  // namespace zqv::shim
