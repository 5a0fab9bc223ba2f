/*
 * Runs one coroutine that alone touches the current app-server, the multiplexer and the client
 * table, so none of them needs a lock. Handles, and the stdout task of each app-server, only put
 * messages on its queue. A client's line passes through the multiplexer and deliver writes the
 * result to the process; the process's lines come back tagged with a launch number and leave
 * through deliver to the clients. Each launch also gets a task that waits for the exit, and
 * ensure_app_server decides when to launch or replace.
 */
#include "zqv-hub/link.hpp"

#include <map>
#include <utility>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::hub {

using async::OneshotReceiver;
using async::OneshotSender;
using async::Receiver;
using async::Sender;
using async::Task;

namespace detail {

// Commands from clients.
struct Attach {
  ClientId client = 0;
  Sender<ClientMessage> queue;
  // Dropped unanswered when the link ends first, which LinkHandle::attach turns into kLinkStopped.
  OneshotSender<Result<void>> reply;
};
struct Detach {
  ClientId client = 0;
};
struct Line {
  ClientId client = 0;
  std::string text;
};
struct LinkShutdown {};
// Events from the tasks of one app-server, tagged with its number.
struct ServerLine {
  std::string text;
  std::uint64_t number = 0;
};
struct ServerExited {
  AppServerExit exit;
  std::uint64_t number = 0;
};

// Commands and events share one queue and are handled in arrival order, so
// neither kind can hold the other back.
using LinkInput = std::variant<Attach, Detach, Line, LinkShutdown, ServerLine, ServerExited>;

// Shared by every copy of a LinkHandle; the last one gone shuts the link down
// (the queue itself never closes while the link lives: it holds a sender).
class LinkInputs {
 public:
  explicit LinkInputs(Sender<LinkInput> sender) : sender(std::move(sender)) {}
  // A copy would send its own LinkShutdown when destroyed and end the link while other handles
  // still use it.
  LinkInputs(const LinkInputs&) = delete;
  LinkInputs& operator=(const LinkInputs&) = delete;
  ~LinkInputs() { sender.send(LinkShutdown{}); }

  Sender<LinkInput> sender;
};

}  // namespace detail

// The queue's messages, by their short names.
using detail::Attach;
using detail::Detach;
using detail::Line;
using detail::LinkInput;
using detail::LinkInputs;
using detail::LinkShutdown;
using detail::ServerExited;
using detail::ServerLine;

namespace {

constexpr const char* kLinkLog = "[codex-link] ";
constexpr std::size_t kTailTextChars = 300;

// "5s" for whole seconds, else milliseconds ("200ms").
std::string short_duration(std::chrono::milliseconds wait) {
  // 5000 ms gives "5s", 1500 ms gives "1500ms" and zero gives "0s".
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
  return std::to_string(wait.count()) + "ms";
}

// Hands the exit to the stdout task, which reports it after the last line.
Task<void> app_server_report_task(OneshotReceiver<AppServerExit> exit, std::optional<OneshotSender<void>> own_exited,
                                  OneshotSender<AppServerExit> handoff) {
  // If the launcher drops its sender without a value, an exit with no code and an empty tail
  // stands in, so the stdout task still gets its handoff.
  auto received = co_await exit.receive();
  AppServerExit ended = received ? std::move(received).value() : AppServerExit{};
  // Wakes a restart waiting in ensure_app_server without making it wait for the rest of the output
  // to be read.
  if (own_exited) std::move(*own_exited).send();
  std::move(handoff).send(std::move(ended));
}

// Waits for the exit only after reading has ended, so ServerExited is queued behind every
// ServerLine of the same process.
Task<void> app_server_stdout_task(std::unique_ptr<ServerOutput> output, OneshotReceiver<AppServerExit> handoff,
                                  Sender<LinkInput> events, std::uint64_t number) {
  for (;;) {
    auto line = co_await output->next_line();
    // A read error, the end of the stream and a line that is not UTF-8 all
    // end the output.
    if (!line || !*line || !text::is_valid_utf8(**line)) break;
    if (text::trim(**line).empty()) continue;
    // The send fails once the link has closed its queue; nobody is left to hear about the exit
    // either.
    if (!events.send(ServerLine{std::move(**line), number})) co_return;
  }
  // Closing our end at once: an app-server that still writes gets a broken
  // pipe instead of blocking on a full one.
  output.reset();
  // Output can end before the process does; until this arrives the link still counts the
  // app-server as running.
  auto received = co_await handoff.receive();
  events.send(ServerExited{received ? std::move(received).value() : AppServerExit{}, number});
}

class CodexLink {
 public:
  CodexLink(async::Executor executor, std::shared_ptr<AppServerLauncher> launcher, json::Value client_info,
            LinkOptions options, Receiver<LinkInput> inputs, Sender<LinkInput> events)
      : executor_(std::move(executor)),
        launcher_(std::move(launcher)),
        client_info_(std::move(client_info)),
        options_(options),
        inputs_(std::move(inputs)),
        events_(std::move(events)) {
    // The callback holds its own shared pointer, so the settings live as long as the multiplexer
    // may ask for a version.
    if (auto settings = options_.thread_settings)
      mux_.set_settings_version([settings](std::string_view thread) { return settings->version(thread); });
  }

  // Each input is finished, awaits included, before the next is taken. No other handler can change
  // current_ while ensure_app_server waits, but a slow restart also holds up every client's lines.
  Task<void> run() {
    for (;;) {
      std::optional<LinkInput> input = co_await inputs_.receive();
      if (!input || std::holds_alternative<LinkShutdown>(*input)) break;
      if (auto* attach = std::get_if<Attach>(&*input)) {
        co_await on_attach(std::move(*attach));
      } else if (auto* detach = std::get_if<Detach>(&*input)) {
        on_detach(detach->client);
      } else if (auto* line = std::get_if<Line>(&*input)) {
        co_await on_line(std::move(*line));
      } else if (auto* server_line = std::get_if<ServerLine>(&*input)) {
        on_server_line(*server_line);
      } else if (auto* exited = std::get_if<ServerExited>(&*input)) {
        on_server_exited(std::move(*exited));
      }
    }
    shut_down();
  }

 private:
  // `number` tells one process from another, `generation` tells which settings it was started
  // with. Destroying this drops `stop`, which also asks the process to end.
  struct RunningServer {
    OneshotSender<void> stop;
    OneshotReceiver<void> exited;
    std::unique_ptr<ServerInput> input;
    std::uint64_t number = 0;
    std::uint64_t generation = 0;
  };

  Task<void> on_attach(Attach attach) {
    log::write(kLinkLog, "client {} attaches ({} attached)", attach.client, clients_.size());
    // A client that attaches again starts clean.
    MuxOutputs removed = mux_.remove_client(attach.client);
    // Erased before delivering, so leftovers addressed to this client are dropped while those for
    // the app-server or other clients still go out.
    clients_.erase(attach.client);
    deliver(removed);
    // The client is added only after this succeeds. A restart caused by its own attach therefore
    // sends it no ClientStopped, and a failed launch leaves it unattached.
    Result<void> ensured = co_await ensure_app_server();
    if (!ensured) {
      log::write(kLinkLog, "client {} could not be attached: {}", attach.client, ensured.error().full_text());
      std::move(attach.reply).send(std::move(ensured));
      co_return;
    }
    mux_.add_client(attach.client);
    clients_.insert_or_assign(attach.client, std::move(attach.queue));
    std::move(attach.reply).send(Result<void>());
  }

  // The app-server keeps running even when the last client leaves.
  void on_detach(ClientId client) {
    log::write(kLinkLog, "client {} detaches", client);
    clients_.erase(client);
    deliver(mux_.remove_client(client));
  }

  Task<void> on_line(Line line) {
    bool launch_failed = false;
    // Launches only when nothing runs; a changed configuration generation is left for the next
    // attach to act on.
    if (!current_) launch_failed = !(co_await ensure_app_server());
    // The line goes through the multiplexer even after a failed launch, so that server_gone can
    // fail it with whatever else was pending.
    MuxOutputs out = mux_.from_client(line.client, line.text);
    if (launch_failed) {
      MuxOutputs failed = mux_.server_gone(kServerCouldNotStart);
      out.insert(out.end(), std::make_move_iterator(failed.begin()), std::make_move_iterator(failed.end()));
    }
    deliver(out);
  }

  void on_server_line(const ServerLine& line) {
    // Lines of a replaced app-server are dropped.
    if (!current_ || current_->number != line.number) return;
    MuxOutputs out = mux_.from_server(line.text);
    // Known before the reply that names them reaches its client, who may act on it at once.
    std::vector<std::string> named = mux_.take_named_threads();
    if (options_.known_threads) options_.known_threads->add(std::move(named));
    deliver(out);
  }

  void on_server_exited(ServerExited exited) {
    const auto& [code, tail] = exited.exit;
    if (!current_ || current_->number != exited.number) {
      log::write(kLinkLog, "app-server #{}, already replaced, is gone: code {}", exited.number, exit_code_text(code));
      return;
    }
    log::write(kLinkLog, "app-server #{} exited by itself: code {}, {}", exited.number, exit_code_text(code),
               stderr_tail_text(tail));
    // Must precede app_server_gone, so deliver drops anything still meant for the dead process.
    // Nothing is relaunched here; the next attach or line does that.
    current_.reset();  // already gone: nothing to stop
    app_server_gone(tail, code);
  }

  // Answers with an app-server running the current configuration.
  Task<Result<void>> ensure_app_server() {
    // Read once, before the launch, and stored with the server. If the settings change meanwhile,
    // the stored value is the older one and the next attach restarts.
    const std::uint64_t generation = launcher_->config_generation();
    if (current_ && current_->generation == generation) co_return ok();
    if (!current_) {
      log::write(kLinkLog, "starting app-server (config generation {})", generation);
    } else {
      log::write(kLinkLog,
                 "restarting app-server #{} for new settings (config generation {} -> {}), told to {} clients",
                 current_->number, current_->generation, generation, clients_.size());
      RunningServer old = std::move(*current_);
      // Moving out of the optional's value leaves it engaged, so it has to be reset for the checks
      // on current_ to see no server.
      current_.reset();
      std::move(old.stop).send();
      // Clients hear of the restart before the wait, not up to exit_wait later.
      app_server_gone(kRestartedForNewSettings, std::nullopt);
      auto ended = co_await async::with_timeout(old.exited.receive(), options_.exit_wait);
      if (!ended) {
        log::write(kLinkLog, "app-server #{} was still there after {}; starting the next anyway", old.number,
                   short_duration(options_.exit_wait));
      }
    }

    Result<LaunchedAppServer> launched = launcher_->launch();
    if (!launched) {
      log::write(kLinkLog, "the app-server could not be launched: {}", launched.error().full_text());
      // current_ is empty here, even if an old server was just stopped, so the next line or attach
      // tries again.
      co_return fail(std::move(launched).error());
    }
    const std::uint64_t number = ++launch_counter_;
    log::write(kLinkLog, "app-server #{} launched", number);
    // Has to run before current_ is filled: it makes sure launched->exited, dereferenced below,
    // holds a receiver.
    start_server_tasks(*launched, number);

    current_ = RunningServer{
        .stop = std::move(launched->stop),
        .exited = std::move(*launched->exited),
        .input = std::move(launched->input),
        .number = number,
        .generation = generation,
    };
    mux_.set_default_working_folder(launcher_->workspace_dir());
    // Needs current_ set, since deliver drops lines for the app-server when there is none.
    deliver(mux_.begin_handshake(client_info_));
    co_return ok();
  }

  // Afterwards `launched.exited` holds the signal the link waits on.
  void start_server_tasks(LaunchedAppServer& launched, std::uint64_t number) {
    std::optional<OneshotSender<void>> own_exited;
    // The substitute fires when `exit` arrives, so a restart then also waits for the stderr tail.
    if (!launched.exited) {
      auto [tx, rx] = async::make_oneshot<void>();
      own_exited.emplace(std::move(tx));
      launched.exited.emplace(std::move(rx));
    }
    auto [handoff_tx, handoff_rx] = async::make_oneshot<AppServerExit>();
    async::spawn(executor_,
                 app_server_report_task(std::move(launched.exit), std::move(own_exited), std::move(handoff_tx)),
                 {kLinkLog, "codex report"});
    async::spawn(executor_, app_server_stdout_task(std::move(launched.output), std::move(handoff_rx), events_, number),
                 {kLinkLog, "codex stdout"});
  }

  // Keeps the order of the outputs. Lines for an absent app-server or an unknown client are
  // dropped silently.
  void deliver(const MuxOutputs& out) {
    for (const MuxOutput& output : out) {
      if (const auto* to_server = std::get_if<ToServer>(&output)) {
        // A failed write shows up as the app-server's end, through its stdout task.
        if (current_) current_->input->write(to_server->line + "\n");
      } else {
        const auto& to_client = std::get<ToClient>(output);
        if (auto client = clients_.find(to_client.client); client != clients_.end())
          client->second.send(ClientLine{to_client.line});
      }
    }
  }

  // Fails what was pending, then tells every client the app-server is gone.
  void app_server_gone(std::string_view text, std::optional<std::int32_t> code) {
    deliver(mux_.server_gone(kServerStopped));
    // Clients stay in the table with their queues open, and the next app-server's lines arrive on
    // the same queues.
    for (const auto& [client, queue] : clients_) queue.send(ClientStopped{std::string(text), code});
  }

  // Asks the process to end without waiting for it. Clients get no ClientStopped, only the end of
  // their queue.
  void shut_down() {
    if (current_) {
      std::move(current_->stop).send();
      current_.reset();
    }
    // Every client's queue closes; attaches still queued get "link stopped".
    clients_.clear();
    // From here on sends fail: handles return false and a stdout task stops at its next line.
    inputs_.close();
  }

  async::Executor executor_;
  std::shared_ptr<AppServerLauncher> launcher_;
  json::Value client_info_;
  LinkOptions options_;
  Receiver<LinkInput> inputs_;
  Sender<LinkInput> events_;
  std::optional<RunningServer> current_;
  Mux mux_;
  std::map<ClientId, Sender<ClientMessage>> clients_;
  // The first app-server is 1 and numbers are never reused. After a restart from 1 to 2, late
  // lines and the exit of 1 no longer match current_. A failed launch uses no number.
  std::uint64_t launch_counter_ = 0;
};

// Owns the link in the coroutine's frame, so it outlives every suspension of run().
Task<void> codex_link_task(std::unique_ptr<CodexLink> link) { co_await link->run(); }

}  // namespace

Task<Result<void>> LinkHandle::attach(ClientId client, Sender<ClientMessage> queue) const {
  auto [reply_tx, reply_rx] = async::make_oneshot<Result<void>>();
  if (!inputs_->sender.send(Attach{client, std::move(queue), std::move(reply_tx)}))
    co_return fail(std::string(kLinkStopped));
  // Empty when the command was queued but the link ended before answering it.
  auto reply = co_await reply_rx.receive();
  if (!reply) co_return fail(std::string(kLinkStopped));
  co_return std::move(reply).value();
}

bool LinkHandle::line(ClientId client, std::string text) const {
  return inputs_->sender.send(Line{client, std::move(text)});
}

bool LinkHandle::detach(ClientId client) const { return inputs_->sender.send(Detach{client}); }

// Queued like any other command: what was sent earlier is handled first, and the link then ends
// for every copy of the handle.
bool LinkHandle::shutdown() const { return inputs_->sender.send(LinkShutdown{}); }

LinkHandle start_hub_link(async::Executor executor, std::shared_ptr<AppServerLauncher> launcher,
                          json::Value client_info, LinkOptions options) {
  auto [sender, receiver] = async::make_channel<LinkInput>();
  // The link gets a copy of the sender for its stdout tasks; the original goes to the handle's
  // shared LinkInputs.
  auto link = std::make_unique<CodexLink>(executor, std::move(launcher), std::move(client_info), options,
                                          std::move(receiver), sender);
  async::spawn(executor, codex_link_task(std::move(link)), {kLinkLog, "codex link"});
  return LinkHandle(std::make_shared<LinkInputs>(std::move(sender)));
}

Task<bool> attach_hub_client(const LinkHandle& link, std::optional<Receiver<ClientMessage>>& held) {
  if (held) co_return true;
  auto [sender, receiver] = async::make_channel<ClientMessage>();
  Result<void> attached = co_await link.attach(kHubClient, std::move(sender));
  if (!attached) {
    log::write("[hub] ", "Codex isn't available: {}", attached.error().full_text());
    co_return false;
  }
  // Filled only on success, so after a failure `held` stays empty and a later call attaches anew.
  held.emplace(std::move(receiver));
  co_return true;
}

std::string stderr_tail_text(std::string_view tail) {
  std::string flat(text::trim(tail));
  for (char& c : flat) {
    // Replaced one for one, so "\r\n" becomes two spaces.
    if (c == '\n' || c == '\r') c = ' ';
  }
  // Counts characters, not bytes, so the cut never splits a multi-byte one: with 310 characters
  // the first 10 are decoded and skipped.
  const std::size_t chars = text::char_count(flat);
  std::string_view kept = flat;
  if (chars > kTailTextChars) {
    // Skip the characters before the last 300.
    std::size_t skip = chars - kTailTextChars;
    std::size_t pos = 0;
    while (skip-- > 0) pos += text::decode_at(kept, pos).length;
    kept = kept.substr(pos);
  }
  return "stderr ends: " + std::string(kept);
}

}  // namespace zqv::hub
