#pragma once
// The command bridge between the pages and the app, as plain C++.
//
// A page calls `window.zqv.invoke(cmd, args)`; the injected script posts the
// call to the app's own origin (kBridgeCallPath) and the shell hands the app a
// `CommandCall` and a `Reply`. The app completes the reply exactly once, from
// any thread, with a JSON text (success or error value) or raw bytes; the
// shell carries it back to the page on the main thread. A reply dropped
// unanswered answers the page with an error instead of leaving it waiting.
//
// Replies travel to the page as JSON *text* and are parsed there, so the key
// order the app wrote is the order the page sees. Raw bytes travel as base64
// and arrive as an ArrayBuffer. Events for the page wait in the shell until
// the page's standing request (kBridgeEventsPath) collects them.
//
// Requests and not script messages: every call into or out of a page's
// script from the window process (a script message's reply, a script run in
// the page) sets JavaScriptCore up in the window process, 7 MiB of memory
// for what is only text going back and forth.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::shell {

struct CommandCall {
  std::string window;     // label of the calling window ("main", "quick")
  std::string command;    // the command name exactly as the page sent it
  std::string args_json;  // JSON text of the arguments; "{}" when the page sent none
};

class Reply {
 public:
  enum class Kind { value, error, bytes };
  struct Outcome {
    Kind kind = Kind::error;
    std::string body;  // JSON text for value and error; raw bytes for bytes
  };
  using Sink = std::function<void(Outcome)>;

  // The JSON text a reply that was dropped unanswered sends as its error.
  static constexpr std::string_view kDroppedError = "\"the command ended without a reply\"";

  // A reply that delivers its outcome to `sink` (called once, on the completing
  // thread). The shell makes these for page calls; tests make their own.
  explicit Reply(Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;  // an unanswered target answers kDroppedError first
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Each completes the reply; only the first completion counts (later ones are
  // ignored and logged). Safe from any thread.
  void ok(std::string json_text);
  void err(std::string json_text);
  void ok_bytes(std::string bytes);

  // True once completed (or moved from).
  bool answered() const { return !sink_; }

 private:
  void complete(Kind kind, std::string body);
  Sink sink_;
};

// The page's handler for one call. Return false to leave the command unhandled
// (the reply is then untouched and the shell answers "unknown command").
using CommandHandler = std::function<bool(const CommandCall& call, Reply& reply)>;

// The envelope text the injected script parses: {"ok":true,"value":<json>},
// {"ok":false,"error":<json>}, or {"ok":true,"bytes":"<base64>"}, which the
// page receives as an ArrayBuffer.
std::string reply_envelope(const Reply::Outcome& outcome);

// Where the page's script sends its calls and collects its events, on the
// app's own origin (POST, a JSON body; see read_bridge_request).
inline constexpr std::string_view kBridgeCallPath = "/.bridge/call";
inline constexpr std::string_view kBridgeEventsPath = "/.bridge/events";

// One request of the page's script: {"token", "cmd", "args"} for a call,
// {"token", "open"} for a link to open, {"token"} for the events. A member
// that is missing or not a string reads as "".
struct BridgeRequest {
  std::string token;
  std::string command;
  std::string args_json;
  std::string open;
};
// None when the body is not a JSON object.
std::optional<BridgeRequest> read_bridge_request(std::string_view body);

struct PageEvent {
  std::string name;
  std::string payload_json;
};
// The answer to the events request: [[name, payload], ...] with both as
// strings, the payload's JSON text parsed by the page one event at a time.
std::string page_event_batch(const std::vector<PageEvent>& events);

// A JSON string literal for a text (quotes and escapes added; invalid UTF-8 is replaced).
std::string json_string(std::string_view text);

// The script injected at document start into the app's own pages: defines the
// frozen `window.zqv` = {invoke(cmd, args), listen(name, cb)} and keeps one
// events request waiting. `token` is the per-launch secret every request carries.
std::string bridge_script(std::string_view token);

// True for addresses the system may open for a page link: http:, https:, mailto:, tel:.
bool is_external_link(std::string_view url);

}  // namespace zqv::shell
