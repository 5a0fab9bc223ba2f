#pragma once
// The JSON-RPC multiplexer: lets several clients share one Codex app-server.
//
// It does the app-server's initialize handshake once for everybody, gives
// each client request an id of its own and hands the reply back to the client
// that asked (with that client's id restored), copies notifications and the
// app-server's own requests (approvals, questions) to every client, lets the
// first answer to such a request through, counts which clients hold which
// thread, notes the threads its replies name, and fails everything still
// pending when the app-server goes away.
//
// The app-server gives a thread one configuration (which tool servers run,
// and whether their tools ask first) for everyone on the connection: the one
// it was opened with. A resume while it holds the thread only joins it; only
// a resume after it let go applies the resume's "config". So the hub keeps,
// for each thread, the configuration it was loaded with and what each holder
// asked for (ThreadConfig). A resume whose wish, combined with the other
// holders' (`combined_config`: no holder's tools ask less than it asked),
// differs from what the thread was loaded with makes the app-server let go
// of the thread first, and the resume carries the combined configuration.
// While a turn runs there the thread is never let go of: the resume joins it,
// and the thread is configured anew once it is idle. Which servers a holder
// switched off stops counting once the conversation's own settings changed
// since it asked (their version, which the app keeps, grew).
//
// Plain data driven by the link's task: every call returns the lines to
// deliver, in order. No I/O, no timers, no logging; no input can make it fail.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-hub/protocol/thread_config.hpp"

namespace zqv::hub {

// How the link knows a client. The ids are fixed by role.
using ClientId = std::uint32_t;
inline constexpr ClientId kRelayClient = 1;      // the window's front end
inline constexpr ClientId kHubClient = 2;        // the chat router
inline constexpr ClientId kSchedulerClient = 3;  // scheduled runs

// Texts of the error replies the hub makes up.
inline constexpr std::string_view kHandshakeRefused = "codex-app-server refused the handshake";
inline constexpr std::string_view kServerStopped = "codex-app-server stopped";
inline constexpr std::string_view kServerCouldNotStart = "codex-app-server could not start";

// A line for the app-server's standard input (the link adds the line feed).
struct ToServer {
  std::string line;
  friend bool operator==(const ToServer&, const ToServer&) = default;
};
// A line for one client's queue.
struct ToClient {
  ClientId client = 0;
  std::string line;
  friend bool operator==(const ToClient&, const ToClient&) = default;
};
using MuxOutput = std::variant<ToServer, ToClient>;
using MuxOutputs = std::vector<MuxOutput>;

enum class PendingKind {
  Handshake,       // the hub's own initialize
  Client,          // a client's request
  HubUnsubscribe,  // a thread/unsubscribe the hub made itself
  HubResume,       // a thread/resume the hub made itself, to configure an idle thread anew
  Orphaned,        // a client's request whose client detached before the reply
};

struct MuxPending {
  PendingKind kind = PendingKind::Client;
  bool opens_thread = false;   // thread/start, thread/resume, thread/fork
  bool lists_threads = false;  // thread/list
  ClientId client = 0;
  json::Value client_request_id = {};  // as the client sent it; kind Client only
  // What the client asked of the thread it opens, and the conversation's
  // settings version then.
  ThreadConfig wish = {};
  std::uint64_t wish_version = 0;
  // The configuration the opened thread is loaded with; none when the
  // request only joins a thread the app-server already holds.
  std::optional<ThreadConfig> configures = std::nullopt;
};

// What one client asked of a thread it holds.
struct HeldWish {
  ThreadConfig config;
  std::uint64_t version = 0;  // the conversation's settings version then
};

// A conversation's settings version: how often its own settings changed in
// this run (0: never).
using SettingsVersion = std::function<std::uint64_t(std::string_view thread)>;

class Mux {
 public:
  Mux() = default;

  // The link adds a client once its attach succeeded.
  void add_client(ClientId client) { clients_.insert(client); }
  // Given to thread/resume and thread/fork that come without a "cwd".
  void set_default_working_folder(std::optional<std::string> folder) { default_working_folder_ = std::move(folder); }
  // Where the settings versions come from; none: they never change.
  void set_settings_version(SettingsVersion version) { settings_version_ = std::move(version); }

  // After each launch: a fresh handshake with the new app-server.
  MuxOutputs begin_handshake(const json::Value& client_info);
  MuxOutputs from_client(ClientId client, std::string_view line);
  MuxOutputs from_server(std::string_view line);
  // The app-server stopped (or could not start): fails what is pending.
  MuxOutputs server_gone(std::string_view message);
  // The client detached (also called before a client attaches again).
  MuxOutputs remove_client(ClientId client);

  bool ready() const { return ready_; }

  // The threads the replies since the last call named (one opened, read or
  // listed for any client): threads the app-server knows.
  std::vector<std::string> take_named_threads() { return std::exchange(named_threads_, {}); }

 private:
  MuxOutputs from_client_request(ClientId client, json::Value request, const json::Value& id,
                                 const std::string& method);
  MuxOutputs accept_handshake(const json::Value& reply);
  // A notification's outputs from its top level alone; nothing when the line
  // must be read in full.
  std::optional<MuxOutputs> pass_notification(std::string_view line);
  MuxOutputs replay_held();
  void forward(MuxOutputs& out, ClientId client, json::Value request, const std::string& method,
               MuxPending pending = {});
  // A thread/resume: joins the thread when it is loaded as the holders'
  // wishes combine; otherwise configures it, letting go of it first while
  // the app-server holds it, or once it is idle.
  void resume(MuxOutputs& out, ClientId client, json::Value request);
  // What the holders of `thread` (but `except`) asked of it.
  std::vector<ConfigWish> holder_wishes(const std::string& thread, std::optional<ClientId> except) const;
  std::uint64_t settings_version(const std::string& thread) const;
  // A "thread/status/changed": whether the thread runs a turn; a thread
  // that became idle is configured anew if a resume was held back.
  void note_status(MuxOutputs& out, const json::Value& params);
  void configure_held_back(MuxOutputs& out, const std::string& thread);
  void note_opened(const std::string& thread, const MuxPending& pending);
  void note_named_threads(const json::Value& reply, bool listed);
  void unsubscribe(MuxOutputs& out, const std::string& thread);
  void broadcast(MuxOutputs& out, std::string_view line) const;

  std::vector<std::string> early_notifications_;
  std::vector<std::pair<ClientId, std::string>> held_lines_;
  std::optional<std::string> default_working_folder_;
  std::optional<json::Value> initialize_result_;
  std::optional<json::Value> refusal_;
  std::set<ClientId> clients_;
  std::map<std::uint64_t, MuxPending> pending_;
  std::map<std::string, std::map<ClientId, HeldWish>> threads_;  // thread -> its holders; never empty
  // Thread -> the configuration the app-server loaded it with; kept when
  // everyone let go, as the app-server keeps the thread loaded so.
  std::map<std::string, ThreadConfig> loaded_;
  std::set<std::string> active_;  // threads running a turn
  // Thread -> the params of a resume that joined it while a turn ran there,
  // though it wanted the thread configured otherwise.
  std::map<std::string, json::Value> held_back_;
  SettingsVersion settings_version_;
  std::set<std::string> open_server_requests_;  // id texts
  std::vector<std::string> named_threads_;
  std::uint64_t next_id_ = 0;
  bool ready_ = false;
};

}  // namespace zqv::hub
