/*
 * Answers the JSON-RPC messages of an MCP role: it takes one parsed message and gives back the
 * reply, or nothing when none is due. handle_message deals with arrays and passes single messages
 * through handle_guarded to handle_object, which picks the method. Tool listing and tool calls go
 * on to the role's ToolHooks, and RoleProfile decides the points on which roles differ, such as
 * malformed methods, batches and missing names. The remaining functions build the replies or read
 * parts of a request.
 */
#include "zqv-mcp/frame.hpp"

#include <array>
#include <chrono>
#include <exception>

#include "zqv-core/crypto/base64.hpp"

namespace zqv::mcp {
namespace {

// The pointer refers into the object and is good only while that object lives unchanged. A member
// whose value is JSON null still gives a pointer, so a request with "id": null counts as having an
// id and gets a reply.
const Value* member(const Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A member of another type is treated like a missing one, so callers handle a single case.
std::optional<std::string> string_member(const Value& object, const char* name) {
  const Value* v = member(object, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Value initialize_result(const RoleProfile& profile, const Value& params) {
  std::optional<std::string> requested = string_member(params, "protocolVersion");
  std::optional<std::string> version =
      negotiate_protocol_version(requested ? std::optional<std::string_view>(*requested) : std::nullopt);
  Value tools = Value::object();
  if (profile.list_changed) tools["listChanged"] = false;
  Value info = Value::object();
  info["name"] = profile.info.name;
  if (profile.info.title) info["title"] = *profile.info.title;
  info["version"] = profile.info.version;
  Value result = Value::object();
  result["capabilities"] = Value{{"tools", std::move(tools)}};
  if (profile.instructions) result["instructions"] = *profile.instructions;
  // An accepted version is echoed back; an unknown or absent one gets the fallback instead of an
  // error, which leaves the client to decide whether to go on.
  result["protocolVersion"] = version.value_or(std::string(kFallbackProtocolVersion));
  result["serverInfo"] = std::move(info);
  return result;
}

// Only a CallError becomes a JSON-RPC error. A tool that failed with an isError result is still a
// Value and travels as an ordinary result.
Value answer(const Value& id, CallOutcome outcome) {
  if (auto* error = std::get_if<CallError>(&outcome)) return error_response(id, error->code, error->message);
  return result_response(id, std::move(std::get<Value>(outcome)));
}

Value tools_call(const RoleProfile& profile, ToolHooks& hooks, const Value& id, const Value& params, Asker& asker) {
  ToolCall call;
  // Unless the profile refuses a missing name, the call goes on with the name unset and the hook
  // has to deal with it.
  if (std::optional<std::string> name = string_member(params, "name")) {
    call.name = std::move(*name);
  } else if (profile.missing_name == MissingName::refuse) {
    return error_response(id, -32602, "tools/call needs a tool name");
  }
  const Value* arguments = member(params, "arguments");
  call.arguments = arguments ? *arguments : (profile.absent_arguments_null ? Value() : Value::object());
  const Value* meta = member(params, "_meta");
  call.meta = meta ? *meta : Value();
  const auto start = std::chrono::steady_clock::now();
  CallOutcome outcome;
  try {
    outcome = hooks.call(call, asker);
  } catch (...) {
    // With a fault text the exception becomes a tool result marked as an error, which is then
    // reported and answered like any other. Without one it goes on to handle_guarded, which
    // answers -32603.
    if (!profile.fault_text) throw;
    outcome = text_result(*profile.fault_text, true);
  }
  // The hook hears only of calls that gave a result, not of a CallError. It must run before
  // answer, which moves the outcome away.
  if (const Value* result = std::get_if<Value>(&outcome)) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    hooks.called(call, *result,
                 static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  }
  return answer(id, std::move(outcome));
}

std::optional<Value> handle_object(const RoleProfile& profile, ToolHooks& hooks, const Value& message, Asker& asker) {
  const Value* id = member(message, "id");
  const Value* method = member(message, "method");
  if (method == nullptr || !method->is_string()) {
    if (id == nullptr) return std::nullopt;
    // For {"id": 1} only invalid_if_id replies with an error; for {"id": 1, "method": 5}
    // invalid_if_method_set does so too.
    switch (profile.bad_method) {
      case BadMethod::ignore: return std::nullopt;
      case BadMethod::invalid_if_id: return error_response(*id, -32600, "Invalid Request");
      case BadMethod::invalid_if_method_set:
        if (method == nullptr) return std::nullopt;
        return error_response(*id, -32600, "Invalid Request");
    }
  }
  // A message without an id is a notification. It gets no reply and isn't acted on either, so a
  // "tools/call" without an id never reaches the hooks.
  if (id == nullptr) return std::nullopt;
  const std::string& name = method->get_ref<const std::string&>();
  const Value* params_member = member(message, "params");
  // Absent params become null, on which the member lookups find nothing, so the methods below need
  // no check of their own.
  const Value params = params_member ? *params_member : Value();
  if (name == "ping") return result_response(*id, Value::object());
  if (name == "initialize") return result_response(*id, initialize_result(profile, params));
  if (name == "tools/list") {
    CallOutcome listed = hooks.list();
    // The hook gives the bare list and the protocol wants it under "tools". The new object has
    // taken the list over before listed is assigned, so the pointer into listed isn't used
    // afterwards. An error passes through unchanged.
    if (Value* tools = std::get_if<Value>(&listed)) listed = Value{{"tools", std::move(*tools)}};
    return answer(*id, std::move(listed));
  }
  if (name == "tools/call") return tools_call(profile, hooks, *id, params, asker);
  // For other roles these names fall through to the unknown-method answer below.
  if (profile.mail_resources) {
    if (name == "resources/list") return result_response(*id, Value{{"resources", Value::array()}});
    if (name == "resources/templates/list") return result_response(*id, Value{{"resourceTemplates", Value::array()}});
    if (name == "resources/read")
      return error_response(*id, -32002,
                            "There is no such resource: mail has none, only tools. " + hooks.not_open_text());
  }
  if (profile.unknown_method == UnknownMethod::with_name)
    return error_response(*id, -32601, "method not found: " + name);
  return error_response(*id, -32601, "Method not found");
}

// One message with the fault guard: whatever escapes a hook is answered, never
// allowed to end the role.
std::optional<Value> handle_guarded(const RoleProfile& profile, ToolHooks& hooks, const Value& message, Asker& asker) {
  try {
    return handle_object(profile, hooks, message, asker);
  } catch (...) {
    // The id is looked up again here because the one found in handle_object is gone with the
    // exception.
    const Value* id = member(message, "id");
    if (id == nullptr) return std::nullopt;
    return error_response(*id, -32603, "internal error");
  }
}

}  // namespace

bool client_takes_questions(const Value& initialize_params) {
  const Value* capabilities = member(initialize_params, "capabilities");
  const Value* elicitation = capabilities ? member(*capabilities, "elicitation") : nullptr;
  if (elicitation == nullptr || !elicitation->is_object()) return false;
  // An empty elicitation object counts as support for forms. {"url": {}} alone gives false, and
  // {"form": {}, "url": {}} gives true.
  return elicitation->contains("form") || !elicitation->contains("url");
}

// Versions are compared as whole strings, so a newer date than those listed isn't accepted. The
// answer is a copy and doesn't depend on the caller's text.
std::optional<std::string> negotiate_protocol_version(std::optional<std::string_view> requested) {
  static constexpr std::array<std::string_view, 4> kAccepted{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
  if (!requested) return std::nullopt;
  for (std::string_view v : kAccepted)
    if (*requested == v) return std::string(v);
  return std::nullopt;
}

// The id is sent back with the type it came in, number or string, so that the client can match the
// reply to its request.
Value result_response(const Value& id, Value result) {
  Value reply = Value::object();
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  return reply;
}

Value error_response(const Value& id, std::int64_t code, std::string_view message) {
  Value reply = Value::object();
  reply["error"] = Value{{"code", code}, {"message", std::string(message)}};
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  return reply;
}

Value content_part_to_json(const ContentPart& part) {
  if (const auto* text = std::get_if<TextPart>(&part)) return Value{{"text", text->text}, {"type", "text"}};
  // Whatever isn't text is taken as an image; a third kind of part would make this throw until it
  // gets a branch of its own.
  const auto& image = std::get<ImagePart>(part);
  return Value{{"data", crypto::base64_encode(image.bytes)}, {"mimeType", image.mime_type}, {"type", "image"}};
}

Value tool_result(const std::vector<ContentPart>& parts, bool is_error) {
  Value content = Value::array();
  for (const ContentPart& part : parts) content.push_back(content_part_to_json(part));
  Value result = Value::object();
  result["content"] = std::move(content);
  result["isError"] = is_error;
  return result;
}

Value tool_result(const std::vector<ContentPart>& parts, bool is_error, const Value& structured) {
  Value result = tool_result(parts, is_error);
  Value copy = structured;
  // Only an object can take the extra member; other values are passed on as they are. "message"
  // gets the first text part, or an empty string when there is none, and replaces a "message"
  // already in the structured value.
  if (copy.is_object()) {
    std::string text;
    for (const ContentPart& part : parts) {
      if (const auto* t = std::get_if<TextPart>(&part)) {
        text = t->text;
        break;
      }
    }
    copy["message"] = std::move(text);
  }
  result["structuredContent"] = std::move(copy);
  return result;
}

// What tool_result makes of one text part, with the text copied once: a
// tool's answer may be a long page.
Value text_result(std::string_view text, bool is_error) {
  // The fields here must stay in step with content_part_to_json and tool_result, which build the
  // same shape for the general case.
  Value part = Value::object();
  part["text"] = std::string(text);
  part["type"] = "text";
  Value content = Value::array();
  content.push_back(std::move(part));
  Value result = Value::object();
  result["content"] = std::move(content);
  result["isError"] = is_error;
  return result;
}

TurnMeta read_turn_meta(const Value& meta) {
  TurnMeta turn;
  const Value* entry = member(meta, "x-codex-turn-metadata");
  // A missing entry leaves the fields unset. So does one that isn't an object, through
  // string_member.
  if (entry == nullptr) return turn;
  turn.thread_id = string_member(*entry, "thread_id");
  turn.turn_id = string_member(*entry, "turn_id");
  turn.model = string_member(*entry, "model");
  return turn;
}

// True for the messages that handle_object would pass to tools_call. An array gives false, even
// when it holds such requests.
bool is_tool_call_request(const Value& message) {
  const Value* method = member(message, "method");
  return method && method->is_string() && method->get_ref<const std::string&>() == "tools/call" &&
         member(message, "id") != nullptr;
}

std::optional<Value> handle_message(const RoleProfile& profile, ToolHooks& hooks, const Value& message, Asker& asker) {
  if (message.is_array()) {
    switch (profile.arrays) {
      // An array has no id of its own, so the error carries a null one.
      case Arrays::refuse: return error_response(Value(), -32600, "Batch requests aren't supported");
      case Arrays::ignore: return std::nullopt;
      case Arrays::batch: {
        Value replies = Value::array();
        for (const Value& element : message) {
          // Elements are handled one after another, each with its own guard, so a fault in one
          // becomes its own error reply and the others are still answered. Notifications add
          // nothing to the replies.
          if (std::optional<Value> reply = handle_message(profile, hooks, element, asker))
            replies.push_back(std::move(*reply));
        }
        // When no element is due a reply, nothing is sent, rather than an empty array.
        if (replies.empty()) return std::nullopt;
        return replies;
      }
    }
  }
  return handle_guarded(profile, hooks, message, asker);
}

}  // namespace zqv::mcp
