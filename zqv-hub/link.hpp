#pragma once
// The app-server link: the one task that owns the Codex app-server process
// and lets the app's clients (the window's relay, the chat router, the
// scheduler) share it.
//
// It launches the app-server when the first client attaches or sends a line,
// launches it anew when a client attaches after the configuration generation
// changed, passes every line through the multiplexer in both directions,
// notices the app-server's end (failing what was pending and telling every
// client), and stops it on shutdown. Others reach it only through its
// unbounded command queue and hear from it on their own unbounded queues.
//
//   LinkHandle link = start_hub_link(executor, launcher, client_info);
//   auto [tx, rx] = async::make_channel<ClientMessage>();
//   ZQV_CHECK(co_await link.attach(kSchedulerClient, std::move(tx)));
//   hub_line_send(link, kSchedulerClient, R"({"id":1,"method":"thread/list","params":{}})");
//   while (auto message = co_await rx.receive()) ...

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zqv-core/async/channel.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-hub/known_threads.hpp"
#include "zqv-hub/launcher.hpp"
#include "zqv-hub/protocol/mux.hpp"
#include "zqv-hub/thread_settings.hpp"

namespace zqv::hub {

// The error of an attach when the link has ended.
inline constexpr std::string_view kLinkStopped = "the Codex link has stopped";
// The text of the Stopped message when the app-server was replaced.
inline constexpr std::string_view kRestartedForNewSettings = "restarted for new settings";

// What the link puts on a client's queue.
struct ClientLine {
  std::string text;  // one JSON-RPC line, with the client's own request ids
};
struct ClientStopped {
  std::string text;                  // the stderr tail, or "restarted for new settings"
  std::optional<std::int32_t> code;  // the exit code; none on a restart
};
using ClientMessage = std::variant<ClientLine, ClientStopped>;

struct LinkOptions {
  // How long a restart waits for the old app-server to end.
  std::chrono::milliseconds exit_wait = std::chrono::seconds(5);
  // Told of every thread the app-server's replies name; none: nobody asks.
  std::shared_ptr<KnownThreads> known_threads;
  // How often each conversation's settings changed; none: they never do.
  std::shared_ptr<const ThreadSettings> thread_settings;
};

namespace detail {
class LinkInputs;
}  // namespace detail

// The sending end of the link's command queue; cheap to copy. When the last
// handle is gone the link shuts down.
class LinkHandle {
 public:
  // Attaches `client` with the sending end of its queue. Launches the
  // app-server when none runs (or when the configuration changed); a failed
  // launch is the error. Fails with "the Codex link has stopped" once the
  // link has ended.
  async::Task<Result<void>> attach(ClientId client, async::Sender<ClientMessage> queue) const;

  // Queues a command; false when the link has ended (the command is dropped).
  bool line(ClientId client, std::string text) const;
  bool detach(ClientId client) const;
  bool shutdown() const;

  // Made by start_hub_link.
  explicit LinkHandle(std::shared_ptr<detail::LinkInputs> inputs) : inputs_(std::move(inputs)) {}

 private:
  std::shared_ptr<detail::LinkInputs> inputs_;
};

// Starts the link task and returns at once; no app-server is launched here.
// `client_info` goes into every handshake ({"name","title","version"}).
LinkHandle start_hub_link(async::Executor executor, std::shared_ptr<AppServerLauncher> launcher,
                          json::Value client_info, LinkOptions options = {});

// The senders the other parts of the app use; each returns at once, and a
// command for a link that has ended is dropped without a word.
inline void hub_line_send(const LinkHandle& link, ClientId client, std::string text) {
  link.line(client, std::move(text));
}
inline void hub_send_detach(const LinkHandle& link, ClientId client) { link.detach(client); }
inline void hub_send_shutdown(const LinkHandle& link) { link.shutdown(); }

// The hub service's attach (client 2): keeps the receiving end in `held`;
// true when attached (or already attached). A failure is logged as
// "[hub] Codex isn't available: <error>".
async::Task<bool> attach_hub_client(const LinkHandle& link, std::optional<async::Receiver<ClientMessage>>& held);

// "stderr ends: " and the last 300 characters of the trimmed tail, line
// breaks turned into spaces: the end of an exit's log line.
std::string stderr_tail_text(std::string_view tail);

}  // namespace zqv::hub
