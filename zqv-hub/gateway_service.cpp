/*
 * One coroutine, HubService::run, takes commands and events from a single queue and finishes each
 * before it takes the next, so the service's state needs no lock. GatewayHub's methods only put
 * commands in the queue, some with a oneshot for the answer. Small helper coroutines wait for the
 * process output, the link, the clock, the restart delay and the pairing question, and report back
 * through the same queue. What they send about a process, an attachment or a restart carries a
 * number, and one that is no longer current is ignored. Input for the chats goes to the router,
 * whose actions execute() carries out.
 */
#include "zqv-hub/gateway_service.hpp"

#include <algorithm>
#include <deque>

#include "zqv-core/async/channel.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::hub {

using async::OneshotSender;
using async::Receiver;
using async::Sender;
using async::Task;

namespace detail {

struct Configure {
  std::optional<std::string> lang;
  std::map<std::string, std::string> secrets;
  wire::Strings strings;
};
struct PairingCode {
  std::string channel;
  OneshotSender<std::string> reply;
};
struct Unpair {
  std::string channel, user;
};
struct SetPrivate {
  std::string thread;
  bool keep_private = false;
};
struct SetResumeDesktop {
  std::string channel;
  bool allow = false;
};
struct Continue {
  std::string thread, channel, user;
  OneshotSender<std::uint8_t> reply;
};
struct Snapshot {
  OneshotSender<HubSnapshot> reply;
};
struct Shutdown {};
// From the tasks of one gateway process, tagged with its generation.
struct GatewayLine {
  std::string text;
  // Counts launches from 1. A line from process 1 that is still queued when process 2 runs doesn't
  // match and is dropped.
  std::uint64_t generation = 0;
};
struct GatewayEnded {
  std::uint64_t generation = 0;
};
// From the link, tagged with the attachment they belong to.
struct LinkMessage {
  ClientMessage message;
  std::uint64_t attachment = 0;
};
struct LinkClosed {
  std::uint64_t attachment = 0;
};
struct PairingAnswer {
  std::string token;
  bool approved = false;
};
struct Tick {};
struct RestartDue {
  std::uint64_t number = 0;
};

// Commands and events share one queue and are handled in arrival order, so
// no source can hold the others back.
using HubInput =
    std::variant<Configure, PairingCode, Unpair, SetPrivate, SetResumeDesktop, Continue, Snapshot, Shutdown,
                 GatewayLine, GatewayEnded, LinkMessage, LinkClosed, PairingAnswer, Tick, RestartDue>;

// Shared by every copy of a GatewayHub; the last one gone ends the service.
class HubInputs {
 public:
  explicit HubInputs(Sender<HubInput> sender) : sender(std::move(sender)) {}
  // Not copyable, because the destructor of any copy would queue a Shutdown and end the service
  // while other hubs still use it.
  HubInputs(const HubInputs&) = delete;
  HubInputs& operator=(const HubInputs&) = delete;
  ~HubInputs() { sender.send(Shutdown{}); }

  Sender<HubInput> sender;
};

}  // namespace detail

// The queue's messages, by their short names.
using detail::Configure;
using detail::Continue;
using detail::GatewayEnded;
using detail::GatewayLine;
using detail::HubInput;
using detail::HubInputs;
using detail::LinkClosed;
using detail::LinkMessage;
using detail::PairingAnswer;
using detail::PairingCode;
using detail::RestartDue;
using detail::SetPrivate;
using detail::SetResumeDesktop;
using detail::Shutdown;
using detail::Snapshot;
using detail::Tick;
using detail::Unpair;

namespace {

constexpr const char* kHubLog = "[hub] ";
constexpr std::string_view kCodexUnavailable = "Codex isn't available";

std::int64_t wall_clock_ms() {
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(since.count(), 0);
}

// Sends one process's lines and then its end, in that order: GatewayEnded is queued only after the
// last line was queued and the process has exited.
Task<void> gateway_output_reader(std::unique_ptr<ServerOutput> output, async::OneshotReceiver<void> exited,
                                 Sender<HubInput> events, std::uint64_t generation) {
  for (;;) {
    auto line = co_await output->next_line();
    // The end of the output, a read error and bytes that aren't UTF-8 all end reading.
    if (!line || !*line || !text::is_valid_utf8(**line)) break;
    if (text::trim(**line).empty()) continue;
    if (!events.send(GatewayLine{std::move(**line), generation})) co_return;
  }
  // Reading can stop while the process still runs, after a line that isn't UTF-8, so the output is
  // released here and not held unread until the exit.
  output.reset();
  (void)co_await exited.receive();
  events.send(GatewayEnded{generation});
}

// Tags each message with the attachment it came through; LinkClosed is queued behind the last of
// them.
Task<void> link_forwarder(Receiver<ClientMessage> messages, Sender<HubInput> events, std::uint64_t attachment) {
  while (auto message = co_await messages.receive()) {
    if (!events.send(LinkMessage{std::move(*message), attachment})) co_return;
  }
  events.send(LinkClosed{attachment});
}

// Sleeps before it sends, since run() queues the first tick itself. The send that fails once the
// service has gone ends the loop.
Task<void> ticker(Sender<HubInput> events, std::chrono::milliseconds period) {
  do {
    co_await async::sleep_for(period);
  } while (events.send(Tick{}));
}

Task<void> restart_timer(Sender<HubInput> events, std::chrono::milliseconds delay, std::uint64_t number) {
  co_await async::sleep_for(delay);
  events.send(RestartDue{number});
}

// Runs the blocking question on the pool, so the service goes on handling other input while the
// person decides. The answer returns through the queue with the token it belongs to.
Task<void> ask_pairing(boost::asio::thread_pool& pool, std::shared_ptr<GatewayHost> host, action::ConfirmPairing asked,
                       Sender<HubInput> events) {
  auto ask = [host, asked] { return host->confirm_pairing(asked.channel, asked.user, asked.display); };
  const bool approved = co_await async::run_blocking(pool, std::move(ask));
  events.send(PairingAnswer{asked.token, approved});
}

class HubService {
 public:
  HubService(async::Executor executor, boost::asio::thread_pool& blocking, LinkHandle link,
             std::shared_ptr<GatewayHost> host, std::shared_ptr<GatewayLauncher> launcher, Router router,
             GatewayHubOptions options, Receiver<HubInput> inputs, Sender<HubInput> events)
      : executor_(std::move(executor)),
        blocking_(blocking),
        link_(std::move(link)),
        host_(std::move(host)),
        launcher_(std::move(launcher)),
        router_(std::move(router)),
        options_(std::move(options)),
        inputs_(std::move(inputs)),
        events_(std::move(events)),
        backoff_(options_.backoff_unit) {
    if (!options_.now_ms) options_.now_ms = wall_clock_ms;
  }

  Task<void> run() {
    events_.send(Tick{});  // the first tick comes at once
    async::spawn(executor_, ticker(events_, options_.tick), {kHubLog, "hub tick"});
    for (;;) {
      std::optional<HubInput> input = co_await inputs_.receive();
      // The service holds a sender itself, so the queue doesn't close when the hubs go, and
      // Shutdown is the usual way out. Input queued behind it is not handled.
      if (!input || std::holds_alternative<Shutdown>(*input)) break;
      co_await handle(std::move(*input));
    }
    stop_gateway();
    release_link();
  }

 private:
  struct RunningGateway {
    OneshotSender<void> stop;
    std::unique_ptr<ServerInput> input;
    std::uint64_t generation = 0;
  };

  std::int64_t now() const { return options_.now_ms(); }

  Task<void> handle(HubInput input) {
    if (auto* c = std::get_if<Configure>(&input)) {
      co_await configure(std::move(*c));
    } else if (auto* c = std::get_if<PairingCode>(&input)) {
      std::move(c->reply).send(router_.new_pairing_code(c->channel, now()));
    } else if (auto* c = std::get_if<Unpair>(&input)) {
      {
        Actions actions = router_.unpair(c->channel, c->user);
        co_await execute(std::move(actions));
      }
    } else if (auto* c = std::get_if<SetPrivate>(&input)) {
      {
        Actions actions = router_.set_private(c->thread, c->keep_private);
        co_await execute(std::move(actions));
      }
    } else if (auto* c = std::get_if<SetResumeDesktop>(&input)) {
      {
        Actions actions = router_.set_resume_desktop(c->channel, c->allow);
        co_await execute(std::move(actions));
      }
    } else if (auto* c = std::get_if<Continue>(&input)) {
      co_await continue_thread(std::move(*c));
    } else if (auto* c = std::get_if<Snapshot>(&input)) {
      std::move(c->reply).send(
          HubSnapshot{statuses_, router_.state().owners, router_.reachability(), router_.state().chats_only});
    } else if (auto* line = std::get_if<GatewayLine>(&input)) {
      if (gateway_ && gateway_->generation == line->generation) co_await on_gateway_line(line->text);
    } else if (auto* ended = std::get_if<GatewayEnded>(&input)) {
      on_gateway_ended(ended->generation);
    } else if (auto* message = std::get_if<LinkMessage>(&input)) {
      if (attached_ && message->attachment == attachment_) co_await on_link_message(message->message);
    } else if (auto* closed = std::get_if<LinkClosed>(&input)) {
      // Attachment numbers move on at an attach and at a release: attached as 1, released to 2,
      // attached again as 3. A LinkClosed of 1 that arrives then must not mark 3 as gone.
      if (closed->attachment == attachment_) attached_ = false;
    } else if (auto* answer = std::get_if<PairingAnswer>(&input)) {
      {
        Actions actions = router_.on_pairing_answer(answer->token, answer->approved, now());
        co_await execute(std::move(actions));
      }
    } else if (std::holds_alternative<Tick>(input)) {
      {
        Actions actions = router_.on_tick(now());
        co_await execute(std::move(actions));
      }
    } else if (auto* due = std::get_if<RestartDue>(&input)) {
      // Say timer 1 is waiting when configure() clears the flag and starts a gateway, which then
      // ends and schedules timer 2. The flag is set again, and only the number keeps timer 1 from
      // launching before the new delay is over.
      if (restart_pending_ && due->number == restart_number_) {
        restart_pending_ = false;
        start_gateway();
      }
    }
  }

  Task<void> configure(Configure c) {
    lang_ = std::move(c.lang);
    secrets_ = std::move(c.secrets);
    strings_ = std::move(c.strings);
    statuses_.clear();
    stop_gateway();
    // A restart still waiting belongs to the old settings; left pending, it would launch a second
    // gateway beside the one started below.
    restart_pending_ = false;
    backoff_ = options_.backoff_unit;
    if (secrets_.empty()) {
      release_link();
      co_return;
    }
    // The result is not needed: the gateway starts even without the link, and execute() tries to
    // attach again when a request needs it.
    co_await ensure_attached();
    start_gateway();
  }

  Task<void> continue_thread(Continue c) {
    if (!secrets_.contains(c.channel)) {
      std::move(c.reply).send(kContinueOffline);
      co_return;
    }
    auto answer = router_.continue_in_chat(c.thread, c.channel, c.user);
    if (const auto* error = std::get_if<ContinueError>(&answer)) {
      std::move(c.reply).send(static_cast<std::uint8_t>(*error));
      co_return;
    }
    // Answered before the actions run, which may wait for an attach. Done therefore means that the
    // router accepted the request, not that the chat has received anything yet.
    std::move(c.reply).send(kContinueDone);
    co_await execute(std::move(std::get<Actions>(answer)));
  }

  // ---- the gateway process ----

  void start_gateway() {
    if (secrets_.empty()) return;
    auto launched = launcher_->launch();
    if (!launched) {
      log::write(kHubLog, "the gateway didn't start: {}", launched.error().full_text());
      schedule_restart();
      return;
    }
    // The reader may queue lines at once, but they are handled only after this method returns,
    // when gateway_ already holds the same number.
    const std::uint64_t generation = ++generation_;
    async::spawn(executor_,
                 gateway_output_reader(std::move(launched->output), std::move(launched->exited), events_, generation),
                 {kHubLog, "gateway output"});
    gateway_ = RunningGateway{std::move(launched->stop), std::move(launched->input), generation};
    // A new process knows nothing of what the last one was told, so it gets the settings first and
    // then the owners.
    send_to_gateway(wire::Init{secrets_, strings_, lang_});
    send_to_gateway(router_.owners_message());
  }

  void stop_gateway() {
    if (!gateway_) return;
    // With gateway_ emptied, the lines and the GatewayEnded this process still queues match
    // nothing, so a wanted stop schedules no restart.
    RunningGateway stopped = std::move(*gateway_);
    gateway_.reset();
    std::move(stopped.stop).send();
  }

  void schedule_restart() {
    restart_pending_ = true;
    // The timer takes the present delay, and the doubling below counts for the next restart. The
    // new number puts any earlier timer out of date.
    async::spawn(executor_, restart_timer(events_, backoff_, ++restart_number_), {kHubLog, "gateway restart"});
    backoff_ = next_backoff(backoff_, options_.backoff_unit);
  }

  void send_to_gateway(const wire::ToGateway& message) {
    // Each message is one line. With no process running it is dropped; start_gateway() sends the
    // settings and owners afresh.
    if (gateway_) gateway_->input->write(wire::write_to_gateway(message) + "\n");
  }

  Task<void> on_gateway_line(const std::string& text) {
    auto message = wire::read_from_gateway(text);
    if (!message) {
      log::write(kHubLog, "a line from the gateway was not understood: {}", message.error().full_text());
      co_return;
    }
    if (const auto* status = std::get_if<wire::Status>(&*message)) {
      // A connected channel resets the delay, a successful launch doesn't. A gateway that starts
      // and ends again without connecting therefore waits longer each time, up to the limit.
      if (status->state == wire::ChannelState::connected) backoff_ = options_.backoff_unit;
      statuses_[status->channel] = ChannelStatus{status->state, status->detail, status->bot};
      co_return;
    }
    if (const auto* inbound = std::get_if<wire::Inbound>(&*message)) {
      // The setup is fetched anew for each inbound message, before the router sees it, so the turn
      // runs with what the conversation may use now. A chat not bound to a thread passes no
      // thread.
      const Binding* binding = router_.state().binding_of(inbound->chat);
      router_.set_setup(host_->chat_context(binding ? std::optional(binding->thread) : std::nullopt));
    }
    {
      Actions actions = router_.on_gateway_message(*message, now());
      co_await execute(std::move(actions));
    }
  }

  void on_gateway_ended(std::uint64_t generation) {
    // After stop_gateway() this finds no gateway or a newer one, so only an end nobody asked for
    // leads to a restart.
    if (!gateway_ || gateway_->generation != generation) return;
    gateway_.reset();  // already gone: nothing to stop
    for (auto& [channel, status] : statuses_) {
      status.state = wire::ChannelState::error;
      status.detail = "gatewayStopped";
    }
    schedule_restart();
  }

  // ---- the app-server link ----

  Task<bool> ensure_attached() {
    if (attached_) co_return true;
    std::optional<Receiver<ClientMessage>> held;
    const bool attached = co_await attach_hub_client(link_, held);
    if (!attached) co_return false;
    attached_ = true;
    ++attachment_;
    async::spawn(executor_, link_forwarder(std::move(*held), events_, attachment_), {kHubLog, "hub link"});
    co_return true;
  }

  void release_link() {
    if (!attached_) return;
    attached_ = false;
    ++attachment_;  // whatever the old attachment still delivers is dropped
    // Carried out here and not by execute(), which would attach again for an AppRequest now that
    // attached_ is false. Messages for the gateway are passed over, since both callers have
    // stopped it already.
    for (auto& next : router_.on_link_lost()) {
      if (const auto* request = std::get_if<action::AppRequest>(&next)) {
        link_.line(kHubClient, request_line(*request));
      } else if (const auto* reply = std::get_if<action::AppReply>(&next)) {
        link_.line(kHubClient, reply_line(*reply));
      } else if (std::holds_alternative<action::SaveState>(next)) {
        host_->save_links(router_.state());
      }
    }
    show_links();
    // Comes last, because the lines above still go out under this client.
    link_.detach(kHubClient);
  }

  static std::string request_line(const action::AppRequest& request) {
    return json::to_compact({{"id", request.id}, {"method", request.method}, {"params", request.params}});
  }
  static std::string reply_line(const action::AppReply& reply) {
    return json::to_compact({{"id", reply.id}, {"result", reply.result}});
  }

  Task<void> on_link_message(const ClientMessage& message) {
    if (std::holds_alternative<ClientStopped>(message)) {
      {
        Actions actions = router_.on_client_stopped();
        co_await execute(std::move(actions));
      }
      co_return;
    }
    auto parsed = json::parse(std::get<ClientLine>(message).text);
    if (!parsed || !parsed->is_object()) co_return;
    const json::Value& line = *parsed;
    const std::string* method = json_text(line, "method");
    const json::Value* id = json_member(line, "id");
    const json::Value* params = json_member(line, "params");
    const json::Value no_params;
    // The members tell the kind of line: method and id make a request from the app-server, method
    // alone a notification, id alone an answer to a request of ours. So {"id":7,"result":{}}
    // becomes on_response(7, {}, false). An answer whose id is text or negative is ignored, as the
    // router is given unsigned ids.
    if (method && id) {
      {
        Actions actions = router_.on_server_request(*id, *method, params ? *params : no_params, now());
        co_await execute(std::move(actions));
      }
    } else if (method) {
      {
        Actions actions = router_.on_notification(*method, params ? *params : no_params, now());
        co_await execute(std::move(actions));
      }
    } else if (id && (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0))) {
      const json::Value* error = json_member(line, "error");
      const json::Value* result = json_member(line, "result");
      // An error wins over a result when both are there; with neither, the outcome is null.
      const json::Value outcome = error ? *error : result ? *result : json::Value();
      {
        Actions actions = router_.on_response(id->get<std::uint64_t>(), outcome, error != nullptr, now());
        co_await execute(std::move(actions));
      }
    }
  }

  // ---- carrying out the router's answers ----

  Task<void> execute(Actions actions) {
    // A queue, because a request that can't be sent makes the router return further actions. They
    // go to the end, behind those already waiting.
    std::deque<RouterAction> queue(std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
    while (!queue.empty()) {
      RouterAction next = std::move(queue.front());
      queue.pop_front();
      if (auto* send = std::get_if<action::Send>(&next)) {
        send_to_gateway(send->message);
      } else if (auto* request = std::get_if<action::AppRequest>(&next)) {
        const bool attached = co_await ensure_attached();
        if (attached) {
          link_.line(kHubClient, request_line(*request));
          continue;
        }
        // Without the link no answer would come, so the router is given an error as the response
        // to its own request.
        const json::Value unavailable = {{"code", -32000}, {"message", kCodexUnavailable}};
        for (auto& more : router_.on_response(request->id, unavailable, true, now())) queue.push_back(std::move(more));
      } else if (auto* reply = std::get_if<action::AppReply>(&next)) {
        link_.line(kHubClient, reply_line(*reply));
      } else if (auto* confirm = std::get_if<action::ConfirmPairing>(&next)) {
        // Spawned and not awaited, so the actions behind it don't wait for the person's answer.
        async::spawn(executor_, ask_pairing(blocking_, host_, std::move(*confirm), events_), {kHubLog, "pairing"});
      } else if (std::holds_alternative<action::SaveState>(next)) {
        // Saves the state as it is now, with the router's whole step already in it, wherever the
        // action stands in the list.
        host_->save_links(router_.state());
      }
    }
    show_links();
  }

  // The links change with the store and with what the router holds open in
  // the agent, which no saved state says.
  void show_links() {
    Reachability links = router_.reachability();
    // shown_links_ is empty until the first call, which therefore shows the links even if there
    // are none.
    if (shown_links_ == links) return;
    host_->show_links(links);
    shown_links_ = std::move(links);
  }

  async::Executor executor_;
  boost::asio::thread_pool& blocking_;
  LinkHandle link_;
  std::shared_ptr<GatewayHost> host_;
  std::shared_ptr<GatewayLauncher> launcher_;
  Router router_;
  GatewayHubOptions options_;
  Receiver<HubInput> inputs_;
  Sender<HubInput> events_;  // kept so the queue stays open for the service's own tasks

  std::optional<std::string> lang_;
  std::map<std::string, std::string> secrets_;
  wire::Strings strings_;
  std::map<std::string, ChannelStatus> statuses_;
  std::optional<RunningGateway> gateway_;
  // Never reset, so a late message of an earlier process can't match a newer one.
  std::uint64_t generation_ = 0;
  std::chrono::milliseconds backoff_;
  bool restart_pending_ = false;
  std::uint64_t restart_number_ = 0;
  bool attached_ = false;
  std::uint64_t attachment_ = 0;
  std::optional<Reachability> shown_links_;
};

// Owns the service in its own frame, which keeps it alive until run() is over and then frees the
// queue's receiving end.
Task<void> run_service(std::unique_ptr<HubService> service) { co_await service->run(); }

}  // namespace

// With a unit of 1 s the delays run 1, 2, 4, 8, 16, 32 and then 60, since twice 32 is 64 and the
// cap is 60.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds current, std::chrono::milliseconds unit) {
  return std::min(current * 2, unit * 60);
}

// Launches no gateway yet; that waits for a configure() with at least one secret. The service and
// HubInputs each get a sender, but only HubInputs sends Shutdown, when the last hub goes.
GatewayHub GatewayHub::start(async::Executor executor, boost::asio::thread_pool& blocking, LinkHandle link,
                             std::shared_ptr<GatewayHost> host, std::shared_ptr<GatewayLauncher> launcher,
                             Router router, GatewayHubOptions options) {
  auto [sender, receiver] = async::make_channel<HubInput>();
  auto service = std::make_unique<HubService>(executor, blocking, std::move(link), std::move(host), std::move(launcher),
                                              std::move(router), std::move(options), std::move(receiver), sender);
  async::spawn(executor, run_service(std::move(service)), {kHubLog, "hub service"});
  return GatewayHub(std::make_shared<HubInputs>(std::move(sender)));
}

void GatewayHub::configure(std::optional<std::string> lang, std::map<std::string, std::string> secrets,
                           wire::Strings strings) const {
  inputs_->sender.send(Configure{std::move(lang), std::move(secrets), std::move(strings)});
}

Task<std::string> GatewayHub::pairing_code(std::string channel) const {
  auto [tx, rx] = async::make_oneshot<std::string>();
  inputs_->sender.send(PairingCode{std::move(channel), std::move(tx)});
  auto code = co_await rx.receive();
  co_return code ? std::move(code).value() : std::string();
}

void GatewayHub::unpair(std::string channel, std::string user) const {
  inputs_->sender.send(Unpair{std::move(channel), std::move(user)});
}

void GatewayHub::set_private(std::string thread, bool keep_private) const {
  inputs_->sender.send(SetPrivate{std::move(thread), keep_private});
}

void GatewayHub::set_resume_desktop(std::string channel, bool allow) const {
  inputs_->sender.send(SetResumeDesktop{std::move(channel), allow});
}

Task<std::uint8_t> GatewayHub::continue_thread(std::string thread, std::string channel, std::string user) const {
  auto [tx, rx] = async::make_oneshot<std::uint8_t>();
  inputs_->sender.send(Continue{std::move(thread), std::move(channel), std::move(user), std::move(tx)});
  auto code = co_await rx.receive();
  // To the caller, a service that has ended looks like an offline channel.
  co_return code ? *code : kContinueOffline;
}

Task<HubSnapshot> GatewayHub::snapshot() const {
  auto [tx, rx] = async::make_oneshot<HubSnapshot>();
  inputs_->sender.send(Snapshot{std::move(tx)});
  auto snapshot = co_await rx.receive();
  co_return snapshot ? std::move(snapshot).value() : HubSnapshot{};
}

// Queued like the other commands, so those sent before it are still handled. The second Shutdown,
// from ~HubInputs, finds the service gone and changes nothing.
void GatewayHub::shutdown() const { inputs_->sender.send(Shutdown{}); }

}  // namespace zqv::hub
