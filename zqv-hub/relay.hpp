#pragma once
// The UI relay: the window's side of the hub. It holds the one handle on the
// link (starting the link the first time anybody needs it), attaches the
// front end as client 1, checks every line the front end sends, and passes
// what the app-server says back to the page as events:
//   "codex://line"    one app-server line, as a JSON string
//   "codex://status"  {"state":"running","pid":null} or
//                     {"state":"exited","code":...,"stderr_tail":"..."}

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/dispatch/event.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-hub/link.hpp"
#include "zqv-hub/protocol/general_filter.hpp"
#include "zqv-hub/protocol/process_status.hpp"
#include "zqv-hub/protocol/turn_policy.hpp"
#include "zqv-hub/protocol/waiting.hpp"

namespace zqv::hub {

inline constexpr dispatch::Event<std::string> kLineEvent{"codex://line"};
inline constexpr dispatch::Event<ProcessStatus> kStatusEvent{"codex://status"};
// codex_send without an attached front end: the page must not wait for a
// reply that can never come.
inline constexpr std::string_view kRelayNotAttached =
    "the window isn't attached to codex-app-server; call codex_start first";
// The least time between two answers of streamed pieces
// (zqv-hub/protocol/streamed_piece.hpp) to the page, and the longest a piece
// waits: each answer to the page's events request costs the window's
// process and the page a round of work, and at 500 pieces a second, one to
// an answer, the two took 0.27 and 0.42 of a core. A piece after a quiet
// moment goes at once, with the lines that came along with it; faster ones
// wait and go together. Every other line goes at once, and takes the pieces
// held before it along. Shorter than the shim's hold, so that its runs pass
// at once; the three holds of a streamed word are set beside one another in
// docs/architecture.md ("The holds of a streamed word").
inline constexpr std::chrono::milliseconds kPieceHold{40};
// The time the relay holds pieces by: the steady clock's but in tests.
using PieceClock = std::function<std::chrono::steady_clock::time_point()>;

// The tool servers of a conversation the window opens: the agent's enabled
// tool servers, the conversation's switches for them, and whether Settings
// has tools ask.
struct ThreadTools {
  std::vector<std::string> servers;
  ToolSwitches switches;
  bool asks_by_default = false;
};

// What the desktop gives the relay.
class RelayHost {
 public:
  virtual ~RelayHost() = default;
  // An event for every web view of the app; a failure is ignored.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Several events of one name, in order, handed to the pages in one go.
  virtual void emit_batch(std::string_view event, std::vector<std::string> payloads_json) {
    for (std::string& payload : payloads_json) emit(event, std::move(payload));
  }
  // The folders a front-end line may name, as the runtime's settings have them now.
  virtual AllowedFolders allowed_folders() = 0;
  // The tool servers of the conversation `thread` as its own permissions
  // (else the defaults) have them now; none: a new conversation's, as the
  // defaults have them.
  virtual async::Task<ThreadTools> thread_tools(std::optional<std::string> thread) = 0;
  // An OK/Cancel dialog in the interface language with the catalog texts
  // `key` + ".title" and ".body" (placeholder {name}) and ".ok"; false on
  // Cancel and when it could not be shown. Must not block the caller's thread.
  virtual async::Task<bool> confirm(std::string key, std::string name) = 0;
  // A question of the app-server that waits for the person, just handed to the page.
  virtual void question_waiting(const WaitingQuestion&) {}
  // The question asked last of those still open changed: one came, or the
  // one shown was answered or resolved (none: nothing waits any more).
  virtual void open_question_changed(const std::optional<WaitingQuestion>&) {}
};

// The client information of every handshake: {"name":"zqv_agent","title":"Quorlin","version":...}.
json::Value relay_client_info(std::string_view app_version);

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  using LinkStarter = std::function<LinkHandle()>;

  // `start_link` runs once, the first time the link is needed; answers of
  // streamed pieces go at least `piece_hold` apart, and no piece waits longer
  // than that, by `now`.
  Relay(async::Executor executor, LinkStarter start_link, std::shared_ptr<RelayHost> host,
        std::chrono::milliseconds piece_hold = kPieceHold, PieceClock now = std::chrono::steady_clock::now)
      : executor_(std::move(executor)),
        start_link_(std::move(start_link)),
        host_(std::move(host)),
        piece_hold_(piece_hold),
        now_(std::move(now)) {}

  // The link's handle, starting the link on first use.
  LinkHandle link();
  bool link_started() const;
  // Tells a started link to stop its app-server and end; never starts one.
  void shutdown_link();

  // Attaches the front end (again); on success the status "running" is sent.
  // Fails with "starting codex-app-server: " and the reason.
  async::Task<Result<void>> codex_start();
  // Checks one line from the front end and passes it to the app-server. A
  // line that opens a thread gets the conversation's tool configuration:
  // for a new one, from `own` (the permissions the page chose for it) when
  // given, which only a new conversation's line may be.
  async::Task<Result<void>> codex_send(std::string line, std::optional<ToolSwitches> own = std::nullopt);
  // Detaches the front end; the app-server keeps running for the others.
  void codex_stop();
  // Whether the window is attached now (and would see the app-server's requests).
  bool attached() const;
  // The question handed to the page last that is still waiting for the person.
  std::optional<WaitingQuestion> question_still_waiting() const;

 private:
  static async::Task<void> codex_line_pump(std::shared_ptr<Relay> relay, async::Receiver<ClientMessage> queue,
                                           std::uint64_t epoch);
  // Applies a change to the open questions and tells the host when the latest one changed.
  void note_questions(const std::function<void(OpenQuestions&)>& change);
  // Lines of the app-server as "codex://line" events, while `epoch` is current.
  void emit_lines(std::vector<std::string> lines, std::uint64_t epoch);

  async::Executor executor_;
  LinkStarter start_link_;
  std::shared_ptr<RelayHost> host_;
  std::chrono::milliseconds piece_hold_;
  PieceClock now_;

  mutable std::mutex link_mutex_;
  std::optional<LinkHandle> link_;
  // Raised by every start and stop; only the pump of the current epoch emits.
  std::atomic<std::uint64_t> epoch_{0};
  // The epoch of the attach that succeeded last; 0 when not attached.
  std::atomic<std::uint64_t> attached_epoch_{0};

  mutable std::mutex questions_mutex_;
  OpenQuestions questions_;
};

}  // namespace zqv::hub
