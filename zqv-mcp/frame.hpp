#pragma once
// The MCP frame that every tool role of this executable speaks: JSON-RPC 2.0
// lines, the four methods, the reply shapes and the tool results. A role is a
// `RoleProfile` (its identity and the few rules in which roles differ) plus
// its `ToolHooks`; everything else is this one frame.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::mcp {

using json::Value;

// What a line holding a JSON array gets.
enum class Arrays {
  refuse,  // -32600 "Batch requests aren't supported", id null
  ignore,  // no reply
  batch,   // each element answered, replies collected into one array
};

// A message whose "method" is missing or not a string.
enum class BadMethod {
  ignore,                 // no reply
  invalid_if_id,          // -32600 "Invalid Request" when it has an "id"
  invalid_if_method_set,  // -32600 "Invalid Request" when it has an "id" and a "method" of another type
};

enum class UnknownMethod {
  plain,      // "Method not found"
  with_name,  // "method not found: " + the method
};

// A "tools/call" whose params have no string "name".
enum class MissingName {
  refuse,      // -32602 "tools/call needs a tool name"
  empty_name,  // the hook is called with the empty name
};

enum class CallMode {
  inline_call,           // on the reading thread, one message at a time
  own_thread,            // each "tools/call" on a thread of its own, so questions can be answered
  one_at_a_time_reader,  // input read on a reader thread; requests run one at a time
};

struct Questions {
  std::string id_prefix;           // "zqv-web-": ids are the prefix and a counter from 1
  std::chrono::milliseconds wait;  // how long a question waits for its answer
  // The asking call reads the input itself, holding other lines back until the
  // call is over; "notifications/cancelled" for the current request ends it.
  bool held_back = false;
};

struct ServerInfo {
  std::string name;
  std::optional<std::string> title;
  std::string version;
};

struct RoleProfile {
  ServerInfo info;
  bool list_changed = true;  // capabilities.tools = {"listChanged": false}, else {}
  std::optional<std::string> instructions;
  Arrays arrays = Arrays::batch;
  BadMethod bad_method = BadMethod::ignore;
  UnknownMethod unknown_method = UnknownMethod::plain;
  MissingName missing_name = MissingName::refuse;
  bool absent_arguments_null = false;  // else an absent "arguments" is {}
  bool mail_resources = false;         // answers the three resource methods (none held)
  CallMode calls = CallMode::inline_call;
  std::optional<Questions> questions;
  // A tool hook that throws: this result text with "isError" (the web role's
  // wording), else -32603 "internal error".
  std::optional<std::string> fault_text;
  std::string stopped_prefix;  // "[web] stopped: "
};

// The protocol version to answer: the requested one when it is exactly one of
// the four accepted, else none (the caller answers "2025-06-18").
std::optional<std::string> negotiate_protocol_version(std::optional<std::string_view> requested);
inline constexpr std::string_view kFallbackProtocolVersion = "2025-06-18";

Value result_response(const Value& id, Value result);
Value error_response(const Value& id, std::int64_t code, std::string_view message);

// One part of a tool result's "content".
struct TextPart {
  std::string text;
};
struct ImagePart {
  std::string bytes;  // PNG or JPEG bytes
  std::string mime_type = "image/png";
};
using ContentPart = std::variant<TextPart, ImagePart>;
Value content_part_to_json(const ContentPart& part);

// {"content": parts, "isError": is_error} and, with `structured`,
// "structuredContent": an object gets "message" set to the first text part's
// text (or ""); any other value is passed on unchanged.
Value tool_result(const std::vector<ContentPart>& parts, bool is_error);
Value tool_result(const std::vector<ContentPart>& parts, bool is_error, const Value& structured);
Value text_result(std::string_view text, bool is_error);

// The "x-codex-turn-metadata" entry of a call's "_meta": each field only when
// it is a string.
struct TurnMeta {
  std::optional<std::string> thread_id;
  std::optional<std::string> turn_id;
  std::optional<std::string> model;
};
TurnMeta read_turn_meta(const Value& meta);

// Whether the client can be asked anything: the params of its "initialize"
// declare the "elicitation" capability with the form mode ("form", or an
// empty object as earlier protocol versions write it).
bool client_takes_questions(const Value& initialize_params);

// Puts a question to the person through the client ("elicitation/create") and
// gives the "result" of the answer, or none (no answer, an error answer, the
// wait ran out, the input ended). Roles without questions always get none,
// and so does a client whose "initialize" didn't say it takes questions: at
// once, rather than after the wait.
class Asker {
 public:
  virtual ~Asker() = default;
  virtual std::optional<Value> ask(const Value& params) = 0;
};

// A call that the frame answers as a JSON-RPC error rather than a result.
struct CallError {
  std::int64_t code = -32602;
  std::string message;
};
using CallOutcome = std::variant<Value, CallError>;

struct ToolCall {
  std::string name;
  Value arguments;
  Value meta;  // "_meta", or null
};

// What a role supplies.
class ToolHooks {
 public:
  virtual ~ToolHooks() = default;
  // Before serving: nothing, or the exit code to stop with (after logging).
  virtual std::optional<int> prepare() { return std::nullopt; }
  // The "tools" array, or a CallError to answer "tools/list" with.
  virtual CallOutcome list() = 0;
  // A tool result, or a CallError ("Unknown tool: x").
  virtual CallOutcome call(const ToolCall& call, Asker& asker) = 0;
  // After a call that gave a result: the role's log line, if it writes one.
  virtual void called(const ToolCall& /*call*/, const Value& /*result*/, std::uint64_t /*ms*/) {}
  // The mail role's explanation for "resources/read".
  virtual std::string not_open_text() { return {}; }
};

// Answers one parsed message (arrays by the profile's rule); none when it gets
// no reply. A hook that throws is answered as the profile says.
std::optional<Value> handle_message(const RoleProfile& profile, ToolHooks& hooks, const Value& message, Asker& asker);

// Whether a message is a "tools/call" request with an "id" (run on a call thread
// under CallMode::own_thread).
bool is_tool_call_request(const Value& message);

}  // namespace zqv::mcp
