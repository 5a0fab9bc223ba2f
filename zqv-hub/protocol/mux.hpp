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
// A thread the app-server holds keeps the configuration it was opened with:
// a resume while it holds the thread only joins it, and only a resume after
// it let go applies the resume's "config". So when a conversation's settings
// changed since the thread was configured (their version, which the app
// keeps, grew), the next resume of the thread while it is idle makes the
// app-server let go of it first, whoever else holds it.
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
  Orphaned,        // a client's request whose client detached before the reply
};

struct MuxPending {
  PendingKind kind = PendingKind::Client;
  bool opens_thread = false;   // thread/start, thread/resume, thread/fork
  bool lists_threads = false;  // thread/list
  ClientId client = 0;
  json::Value client_request_id = {};  // as the client sent it; kind Client only
  // The settings version the opened thread is configured for; none when the
  // request only joins a thread the app-server already holds.
  std::optional<std::uint64_t> configures = std::nullopt;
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
               std::optional<std::uint64_t> configures = std::nullopt);
  // A thread/resume: configures the thread when the app-server doesn't hold
  // it, or holds it configured for older settings (then it lets go first).
  void resume(MuxOutputs& out, ClientId client, json::Value request);
  // A "thread/status/changed": whether the thread runs a turn.
  void note_status(const json::Value& params);
  void note_configured(const std::string& thread, const MuxPending& pending);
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
  std::map<std::string, std::set<ClientId>> threads_;  // never an empty set
  std::map<std::string, std::uint64_t> configured_;    // held thread -> the settings version it is configured for
  std::set<std::string> active_;                       // threads running a turn
  SettingsVersion settings_version_;
  std::set<std::string> open_server_requests_;  // id texts
  std::vector<std::string> named_threads_;
  std::uint64_t next_id_ = 0;
  bool ready_ = false;
};

}  // namespace zqv::hub
