// Responses request -> chat-completions request body.

#include <algorithm>
#include <map>
#include <vector>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/item_text.hpp"
#include "codex-responses-shim/dialect/json_read.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::shim {
namespace {

using Signatures = std::map<std::string, std::string, std::less<>>;

// Thought signatures that an earlier reply of this same model carried back
// in "zqv:chat:" reasoning items, by call id.
Signatures carried_signatures(const json::Value::array_t& items, std::string_view model) {
  Signatures signatures;
  for (const json::Value& item : items) {
    if (read::text_or_empty(item, "type") != "reasoning") continue;
    const std::string* carried = read::text(item, "encrypted_content");
    if (carried == nullptr || !carried->starts_with(chat_signature_prefix)) continue;
    auto parsed = json::parse(std::string_view(*carried).substr(chat_signature_prefix.size()));
    // A payload that doesn't parse is passed over, as are the wrong shapes below: the request is
    // still built, just without those signatures.
    if (!parsed) continue;
    const std::string* carried_model = read::text(*parsed, "m");
    if (carried_model == nullptr || *carried_model != model) continue;
    const json::Value* by_call = read::member(*parsed, "s");
    if (by_call == nullptr || !by_call->is_object()) continue;
    for (const auto& [call_id, signature] : by_call->items()) {
      // When two reasoning items name the same call, the later one wins.
      if (signature.is_string()) signatures.insert_or_assign(call_id, signature.get<std::string>());
    }
  }
  return signatures;
}

// Calls and their answers both get their id here, so the two still match after sanitizing.
// Signatures are looked up by this sanitized id as well.
std::string call_id_of(const json::Value& item) { return sanitize_tool_name(read::text_or_empty(item, "call_id")); }

// The assistant turn being gathered: text and tool calls that come in a row.
struct PendingTurn {
  std::string text;
  json::Value calls = json::Value::array();
};

// Builds the chat messages in order while keeping at most one assistant turn open. Assistant texts
// and calls gather in that turn; a user item or a tool result closes it, so parallel calls end up
// in one message. The caller must run `end_assistant_turn` before `take`, or a turn still open is
// lost. The signatures are held by reference and must outlive the list.
class MessageList {
 public:
  explicit MessageList(const Signatures& signatures) : signatures_(signatures) {}

  // This doesn't close an open turn, so it belongs before the first item.
  void add_system(std::string_view instructions) {
    messages_.push_back({{"content", instructions}, {"role", "system"}});
  }

  void add_tool_result(const json::Value& item) {
    // The answer has to stand after the assistant message that made the call, so that message is
    // written first.
    end_assistant_turn();
    const json::Value* output = read::member(item, "output");
    // Without an "output" the message still goes out with empty text, and its call counts as
    // answered rather than getting the placeholder.
    messages_.push_back({{"content", output != nullptr ? json_value_text(*output) : std::string()},
                         {"role", "tool"},
                         {"tool_call_id", call_id_of(item)}});
  }

  void add_call(const json::Value& item) {
    const std::string id = call_id_of(item);
    const std::string* arguments = read::text(item, "arguments");
    // Missing, non-text or blank arguments are sent as "{}", so the upstream gets an object for a
    // call without parameters. Anything else goes out as written, without being parsed.
    const bool has_arguments = arguments != nullptr && !text::trim(*arguments).empty();
    const json::Value* name = read::member(item, "name");
    json::Value call = {{"function",
                         {{"arguments", has_arguments ? *arguments : std::string("{}")},
                          {"name", name != nullptr ? *name : json::Value()}}},
                        {"id", id},
                        {"type", "function"}};
    // The signature goes back on the very call it came with; a call without one gets no
    // "extra_content" at all.
    if (auto it = signatures_.find(id); it != signatures_.end()) {
      call["extra_content"] = {{"google", {{"thought_signature", it->second}}}};
    }
    pending().calls.push_back(std::move(call));
  }

  void add_assistant_text(const json::Value& item) {
    PendingTurn& turn = pending();
    const std::string text = content_text(item);
    if (text.empty()) return;
    // Texts in a row share one message with a blank line between them: "A" and "B" become
    // "A\n\nB". Calls made in between don't split the text; they gather separately in the same
    // turn.
    if (!turn.text.empty()) turn.text += "\n\n";
    turn.text += text;
  }

  void add_user(const json::Value& item) {
    // The turn ends even when nothing of this user item can be sent, so assistant items on either
    // side of it stay separate messages.
    end_assistant_turn();
    json::Value parts = json::Value::array();
    if (const json::Value* content = read::member(item, "content")) {
      // A plain string becomes a single text part, so "content" is an array for both input shapes.
      if (content->is_string() && !content->get_ref<const std::string&>().empty()) {
        parts.push_back({{"text", *content}, {"type", "text"}});
      } else if (content->is_array()) {
        for (const json::Value& part : *content) {
          if (auto converted = chat_content_part(part)) parts.push_back(std::move(*converted));
        }
      }
    }
    // A message with no part left, such as one of empty texts or unknown kinds only, is dropped
    // whole.
    if (!parts.empty()) messages_.push_back({{"content", std::move(parts)}, {"role", "user"}});
  }

  void end_assistant_turn() {
    if (!pending_) return;
    json::Value message = {{"role", "assistant"}};
    // A turn of calls alone has no "content" member, and one of text alone no "tool_calls".
    if (!pending_->text.empty()) message["content"] = std::move(pending_->text);
    if (!pending_->calls.empty()) message["tool_calls"] = std::move(pending_->calls);
    // With the role as its only member the turn held nothing, as when its only text was empty;
    // such a message isn't sent.
    if (message.size() > 1) messages_.push_back(std::move(message));
    pending_.reset();
  }

  // Moves the messages out, so it is to be called once, at the end.
  json::Value take() { return std::move(messages_); }

 private:
  // The reference is good until `end_assistant_turn` resets the turn.
  PendingTurn& pending() {
    if (!pending_) pending_.emplace();
    return *pending_;
  }

  const Signatures& signatures_;
  json::Value messages_ = json::Value::array();
  std::optional<PendingTurn> pending_;
};

// Ids the assistant turn called and the ones answered so far.
struct CallLedger {
  // Ids in the order of the calls, which is also the order the placeholders come in.
  std::vector<std::string> expected;
  std::vector<std::string> answered;

  // True only for the first answer to a call of the current turn; a second answer, or one to an
  // unknown id, is refused and its message dropped.
  bool take_answer(const std::string& id) {
    const bool known = std::find(expected.begin(), expected.end(), id) != expected.end();
    const bool done = std::find(answered.begin(), answered.end(), id) != answered.end();
    if (!known || done) return false;
    answered.push_back(id);
    return true;
  }

  // Placeholder answers for every call left unanswered, then a fresh start.
  void close(json::Value& out) {
    for (const std::string& id : expected) {
      if (std::find(answered.begin(), answered.end(), id) != answered.end()) continue;
      out.push_back({{"content", missing_call_result_text}, {"role", "tool"}, {"tool_call_id", id}});
    }
    // Forgetting the old ids is what makes an answer that comes after another message count as
    // unknown.
    expected.clear();
    answered.clear();
  }
};

// Every assistant tool call gets exactly one tool message before the next
// other message: its real answer when the history has one there, else a
// placeholder. Answers to calls not in the latest assistant turn are dropped.
json::Value pair_calls_with_answers(json::Value messages) {
  // For example, an assistant calling a and b, then an answer to b, then a user message come out
  // as the assistant message, the answer to b, a placeholder for a, and the user message. Real
  // answers keep their order and placeholders follow them.
  json::Value out = json::Value::array();
  CallLedger ledger;
  for (json::Value& message : messages) {
    if (read::text_or_empty(message, "role") == "tool") {
      if (ledger.take_answer(std::string(read::text_or_empty(message, "tool_call_id")))) {
        out.push_back(std::move(message));
      }
      continue;
    }
    // Closing before this message is written puts the placeholders right after the turn they
    // belong to, ahead of the next message.
    ledger.close(out);
    if (read::text_or_empty(message, "role") == "assistant") {
      if (const auto* calls = read::array(message, "tool_calls")) {
        for (const json::Value& call : *calls) {
          if (const std::string* id = read::text(call, "id")) ledger.expected.push_back(*id);
        }
      }
    }
    out.push_back(std::move(message));
  }
  // A history may end on calls nobody answered; no later message would close them.
  ledger.close(out);
  return out;
}

// "xhigh" is lowered to "high", the strongest level sent here. For any other unknown word there is
// no result, and the caller leaves the field out.
std::optional<std::string_view> chat_reasoning_effort(std::string_view effort) {
  if (effort == "minimal" || effort == "low" || effort == "medium" || effort == "high") return effort;
  if (effort == "xhigh") return "high";
  return std::nullopt;
}

}  // namespace

std::optional<json::Value> chat_content_part(const json::Value& part) {
  const std::string_view type = read::text_or_empty(part, "type");
  if (type == "text" || type == "input_text" || type == "output_text") {
    const std::string* text = read::text(part, "text");
    // An empty text counts as no part, which lets `add_user` drop a message made only of such
    // parts.
    if (text == nullptr || text->empty()) return std::nullopt;
    return json::Value{{"text", *text}, {"type", "text"}};
  }
  if (type == "input_image") {
    const std::string* url = read::text(part, "image_url");
    // The address is accepted both as plain text under "image_url" and nested as {"image_url":
    // {"url": ...}}; the result is always the nested form.
    if (url == nullptr) url = read::as_text(read::path(part, {"image_url", "url"}));
    if (url == nullptr) return std::nullopt;
    return json::Value{{"image_url", {{"url", *url}}}, {"type", "image_url"}};
  }
  return std::nullopt;
}

// A Responses tool has its name, description and parameters at the top level, while the chat form
// nests them under "function". A function without a name in text form gives none, since it
// couldn't be called.
std::optional<json::Value> chat_tool(const json::Value& tool) {
  if (read::text_or_empty(tool, "type") != "function") return std::nullopt;
  const std::string* name = read::text(tool, "name");
  if (name == nullptr) return std::nullopt;
  json::Value function = {{"name", *name}};
  const std::string* description = read::text(tool, "description");
  if (description != nullptr && !description->empty()) function["description"] = *description;
  const json::Value* parameters = read::member(tool, "parameters");
  // Parameters that are missing or not an object are replaced by the schema of an object without
  // properties, so the member is always a schema object.
  function["parameters"] = parameters != nullptr && parameters->is_object()
                               ? *parameters
                               : json::Value{{"properties", json::Value::object()}, {"type", "object"}};
  return json::Value{{"function", std::move(function)}, {"type", "function"}};
}

RequestBuild build_chat_request(const json::Value& request) {
  RequestBuild built;
  built.model = read::text_or_empty(request, "model");

  // Static, so `items` has something to refer to when the request has no "input" array; the body
  // then holds at most the system message.
  static const json::Value::array_t no_items;
  const json::Value::array_t* input = read::array(request, "input");
  const json::Value::array_t& items = input != nullptr ? *input : no_items;

  // Gathered from all items before the walk below, so a signature is found wherever its reasoning
  // item stands relative to the call. It is declared before `list`, which keeps a reference to it.
  const Signatures signatures = carried_signatures(items, built.model);
  MessageList list(signatures);
  const std::string* instructions = read::text(request, "instructions");
  if (instructions != nullptr && !instructions->empty()) list.add_system(*instructions);

  for (const json::Value& item : items) {
    const std::string_view type = read::item_type(item);
    if (type == "function_call_output") {
      list.add_tool_result(item);
    } else if (type == "function_call") {
      list.add_call(item);
    } else if (type == "message") {
      if (read::text_or_empty(item, "role") == "assistant") {
        list.add_assistant_text(item);
      } else {
        list.add_user(item);
      }
    }
    // Reasoning and other kinds are not sent and leave the assistant turn open.
  }
  // Writes out a turn that the last item left open.
  list.end_assistant_turn();

  json::Value body = {{"messages", pair_calls_with_answers(list.take())},
                      {"model", built.model},
                      {"stream", true},
                      {"stream_options", {{"include_usage", true}}}};

  if (const auto* tools = read::array(request, "tools")) {
    json::Value converted = json::Value::array();
    for (const json::Value& tool : *tools) {
      if (auto chat = chat_tool(tool)) converted.push_back(std::move(*chat));
    }
    // "tools" and "tool_choice" go together: when no tool could be converted neither is sent, so
    // the upstream never sees a choice about tools it wasn't given. A choice other than the three
    // words is left out.
    if (!converted.empty()) {
      body["tools"] = std::move(converted);
      const std::string_view choice = read::text_or_empty(request, "tool_choice");
      if (choice == "auto" || choice == "none" || choice == "required") body["tool_choice"] = choice;
    }
  }
  if (const std::string* effort = read::as_text(read::path(request, {"reasoning", "effort"}))) {
    if (auto mapped = chat_reasoning_effort(*effort)) body["reasoning_effort"] = *mapped;
  }
  // Without a cap llama-server generates until its context is full.
  // "max_tokens" is the name llama-server and the chat services all read.
  if (auto cap = read::count(request, "max_output_tokens")) body["max_tokens"] = *cap;
  built.body = json::to_compact(body);
  return built;
}

}  // namespace zqv::shim
