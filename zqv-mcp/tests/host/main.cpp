// A tool role of every profile with scripted tools, for the frame's tests:
//   zqv_mcp_test_host <web|media|docs|skills|schedule|mail|tools> [question wait ms]
// Tools: echo {text, structured?}, ask {message?}, slow {ms}, fault {}.

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "zqv-core/base/log.hpp"
#include "zqv-mcp/profiles.hpp"
#include "zqv-mcp/serve.hpp"

namespace {

using zqv::mcp::Value;

// A missing argument and one that isn't text both read as the empty string, so a tool can't tell
// them apart: "ask" then puts its default question.
std::string text_arg(const Value& args, const char* name) {
  if (!args.is_object()) return {};
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The schema asks for an object and names no fields, so each tool has to cope with odd or missing
// arguments itself.
Value tool(std::string_view name, std::string_view description) {
  return Value{{"name", std::string(name)},
               {"description", std::string(description)},
               {"inputSchema", Value{{"type", "object"}}}};
}

// Holds no data of its own, so calls that a profile runs side by side share nothing here. A field
// added to this class would need its own locking.
class ScriptedTools final : public zqv::mcp::ToolHooks {
 public:
  zqv::mcp::CallOutcome list() override {
    return Value::array({tool("echo", "Gives its text back."), tool("ask", "Asks the person."),
                         tool("slow", "Sleeps for ms milliseconds."), tool("fault", "Fails inside.")});
  }

  zqv::mcp::CallOutcome call(const zqv::mcp::ToolCall& call, zqv::mcp::Asker& asker) override {
    if (call.name == "echo") {
      const zqv::mcp::TurnMeta turn = zqv::mcp::read_turn_meta(call.meta);
      std::string text = text_arg(call.arguments, "text");
      // Puts the metadata into the reply, where a test can see that it arrived: text "T" with
      // thread "th" gives "T thread=th".
      if (turn.thread_id) text += " thread=" + *turn.thread_id;
      if (call.arguments.is_object() && call.arguments.contains("structured"))
        return zqv::mcp::tool_result({zqv::mcp::TextPart{text}}, false, call.arguments.at("structured"));
      return zqv::mcp::text_result(text, false);
    }
    if (call.name == "ask") {
      std::string message = text_arg(call.arguments, "message");
      std::optional<Value> answer =
          asker.ask(Value{{"message", message.empty() ? "May I?" : message},
                          {"requestedSchema", Value{{"properties", Value::object()}, {"type", "object"}}}});
      // A refusal by the person is still an answer and gives a normal result; an error result
      // means that no answer came back.
      return zqv::mcp::text_result(answer ? "answer " + zqv::json::to_compact(*answer) : "no answer", !answer);
    }
    if (call.name == "slow") {
      std::uint64_t ms = 0;
      // A negative, fractional or textual `ms` leaves 0, so the call returns at once with "slept
      // 0". `contains` comes first so that the lookup on the const arguments never meets a missing
      // key.
      if (call.arguments.is_object() && call.arguments.contains("ms") && call.arguments["ms"].is_number_unsigned())
        ms = call.arguments["ms"].get<std::uint64_t>();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return zqv::mcp::text_result("slept " + std::to_string(ms), false);
    }
    // Thrown, not returned, to show what each profile makes of an exception that leaves a tool.
    if (call.name == "fault") throw std::runtime_error("scripted fault");
    return zqv::mcp::CallError{-32602, "Unknown tool: " + call.name};
  }

  void called(const zqv::mcp::ToolCall& call, const Value&, std::uint64_t) override {
    zqv::log::line("host: ", "called " + call.name);
  }

  std::string not_open_text() override { return "No mail account is connected yet."; }
};

}  // namespace

int main(int argc, char** argv) {
  // 2 marks a missing or unknown profile, apart from the 0 and 1 that serving returns.
  if (argc < 2) return 2;
  const std::string_view name = argv[1];
  namespace profiles = zqv::mcp::profiles;
  zqv::mcp::RoleProfile profile;
  if (name == "web") profile = profiles::web();
  else if (name == "media") profile = profiles::media();
  else if (name == "docs") profile = profiles::docs();
  else if (name == "skills") profile = profiles::skills();
  else if (name == "schedule") profile = profiles::schedule();
  else if (name == "mail") profile = profiles::mail();
  else if (name == "tools") profile = profiles::tools("test-tool");
  else return 2;
  // A profile without questions ignores the argument. Text that isn't a number gives a wait of 0
  // ms.
  if (argc > 2 && profile.questions) profile.questions->wait = std::chrono::milliseconds(std::atoll(argv[2]));
  ScriptedTools tools;
  return zqv::mcp::serve_stdio(profile, tools);
}
