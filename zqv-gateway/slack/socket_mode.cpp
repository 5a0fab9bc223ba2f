/*
 * Confirms the bot's identity first, because the event worker's setup needs the user and team ids,
 * then runs two coroutines side by side: a reconnect loop and the worker, joined by a channel of
 * events. Each connection is served by a short-lived object that pings, reads frames, acknowledges
 * envelopes and puts their payloads on that channel. It shares the reconnect loop's backoff by
 * reference, so a hello received inside a connection changes how long the loop waits after it. A
 * cancelled stop token ends the loop, which drops the channel's sender and so lets the worker
 * finish.
 */
#include "zqv-gateway/slack/socket_mode.hpp"

// GCC 12 misreads the coroutine frame's own operator delete after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"

namespace zqv::gateway::slack {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kMaxBackoff = 60s;

// An empty result means that no more frames will come; loop() takes it as the end of the
// connection.
async::Task<std::optional<Frame>> next_frame(async::Receiver<Frame>& frames) { co_return co_await frames.receive(); }

// Holds only references, to members of SocketMode and to the sender in connect_loop(), so it must
// not outlive the loop turn that builds it.
class Connection {
 public:
  Connection(SocketModeSetup& setup, StatusReporter& status, const std::string& bot_label,
             std::chrono::nanoseconds& backoff, async::Sender<SocketEvent>& events)
      : s_(setup), status_(status), bot_label_(bot_label), backoff_(backoff), events_(events) {}

  // Serves one connection to its end.
  async::Task<void> serve(WebSocket& socket) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto [tx, rx] = async::make_channel<Frame>();
    // Waits for both halves: loop() ends the reader by closing the socket, and a reader that ends
    // first reaches loop() as an empty frame.
    co_await (socket.read_frames(std::move(tx)) && loop(socket, rx));
  }

 private:
  async::Task<void> loop(WebSocket& socket, async::Receiver<Frame>& frames) {
    using namespace boost::asio::experimental::awaitable_operators;
    // However the loop ends (a cancel included), the reading half ends too.
    struct CloseOnExit {
      WebSocket& socket;
      ~CloseOnExit() { socket.close(); }
    } close_on_exit{socket};
    // Counting from now gives a new connection the full silence limit before its first frame.
    Clock::time_point last_frame = s_.clock.now();
    Clock::time_point next_tick = last_frame;  // the first ping goes out at once
    for (;;) {
      const Clock::time_point now = s_.clock.now();
      if (now >= next_tick) {
        // A silent connection is noticed on the ping ticks.
        if (now - last_frame > kSilenceLimit) break;
        const bool pinged = co_await socket.send_ping();
        if (!pinged) break;
        // Silence is judged only on these ticks: with a last frame at 10 s, the tick at 90 s sees
        // 80 s and pings, and the one at 120 s sees 110 s and ends the connection.
        next_tick = now + kPingPeriod;
        // Reads the clock again, since the ping took time; the sleep below is then computed from a
        // fresh, positive difference.
        continue;
      }
      std::variant<std::optional<Frame>, std::monostate> woke =
          co_await (next_frame(frames) || s_.clock.sleep(next_tick - now));
      if (woke.index() == 1) continue;
      std::optional<Frame>& frame = std::get<0>(woke);
      if (!frame) break;  // the reading half ended
      // Set before the kind is looked at, so a frame that is not text also counts as a sign of
      // life.
      last_frame = s_.clock.now();
      if (frame->kind == Frame::Kind::close) break;
      if (frame->kind != Frame::Kind::text) continue;
      const bool go_on = co_await envelope(socket, frame->data);
      if (!go_on) break;
    }
  }

  // False when the connection is to end.
  async::Task<bool> envelope(WebSocket& socket, const std::string& text) {
    // Unreadable text, a non-object or a missing type is skipped, and the connection goes on.
    Result<json::Value> read = json::parse(text);
    if (!read || !read->is_object()) co_return true;
    json::Value& envelope = *read;
    auto type = envelope.find("type");
    if (type == envelope.end() || !type->is_string()) co_return true;
    const std::string kind = type->get<std::string>();
    if (kind == "hello") {
      // With zero, connect_loop() reconnects without a wait once this connection ends.
      backoff_ = 0s;
      std::optional<std::string> no_detail;
      std::optional<std::string> bot{bot_label_};
      co_await status_.report(wire::ChannelState::connected, std::move(no_detail), std::move(bot));
      co_return true;
    }
    if (kind == "disconnect") co_return false;
    // The acknowledgement goes out before anything is done with the payload.
    if (auto id = envelope.find("envelope_id"); id != envelope.end() && id->is_string()) {
      std::string ack = envelope_ack(id->get<std::string>());
      const bool acked = co_await socket.send_text(std::move(ack));
      // Leaves before the payload is queued, so an envelope whose acknowledgement could not be
      // sent is not handed on.
      if (!acked) co_return false;
    }
    auto payload = envelope.find("payload");
    events_.send(
        SocketEvent{kind, payload == envelope.end() ? json::Value() : std::move(*payload)});  // a gone worker drops it
    co_return true;
  }

  SocketModeSetup& s_;
  StatusReporter& status_;
  const std::string& bot_label_;
  std::chrono::nanoseconds& backoff_;
  async::Sender<SocketEvent>& events_;
};

class SocketMode {
 public:
  explicit SocketMode(SocketModeSetup setup) : s_(std::move(setup)), status_("slack", s_.out) {
    if (!s_.clock.sleep) s_.clock.sleep = real_sleeper();
    if (!s_.clock.now) s_.clock.now = [] { return Clock::now(); };
  }

  async::Task<void> run(async::CancelToken stop) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Empty when stopped before the token was accepted; no worker has been started by then.
    std::optional<Auth> auth = co_await async::until_cancelled(stop, identify());
    if (!auth) co_return;
    auto [tx, rx] = async::make_channel<SocketEvent>();
    // Filled by position, so the order must match the fields of WorkerSetup.
    WorkerSetup worker{auth->user_id, auth->team_id, std::move(rx), s_.client, std::move(s_.out), s_.owners, s_.pool};
    // Stopping ends the connections; the worker then drains its queue and ends.
    co_await (async::until_cancelled(stop, connect_loop(std::move(tx))) && slack_event_worker(std::move(worker)));
  }

 private:
  async::Task<Auth> identify() {
    std::optional<std::string> no_detail, no_bot;
    co_await status_.report(wire::ChannelState::connecting, std::move(no_detail), std::move(no_bot));
    // Every error is retried, a rejected token included; apart from success only a cancel ends
    // this.
    for (;;) {
      Outcome<Auth> auth = co_await s_.client->call<Auth>("auth.test", {});
      if (auto* found = std::get_if<Auth>(&auth)) {
        bot_label_ = "@" + found->user;
        co_return std::move(*found);
      }
      const ChatApiError& error = std::get<ChatApiError>(auth);
      co_await report_error(slack_error_kind(error), false);
      co_await s_.clock.sleep(slack_retry_delay(error, backoff_));
    }
  }

  async::Task<void> report_error(std::string_view kind, bool with_bot) {
    std::optional<std::string> detail{std::string(kind)};
    std::optional<std::string> bot;
    if (with_bot) bot = bot_label_;
    co_await status_.report(wire::ChannelState::error, std::move(detail), std::move(bot));
  }

  // Owns the sender: when this coroutine ends, the channel closes behind it.
  async::Task<void> connect_loop(async::Sender<SocketEvent> events) {
    backoff_ = 1s;
    for (;;) {
      Outcome<Opened> opened =
          co_await s_.client->call_with_token<Opened>(s_.client->tokens().app, "apps.connections.open", {});
      if (auto* error = std::get_if<ChatApiError>(&opened)) {
        co_await report_error(slack_error_kind(*error), true);
        co_await s_.clock.sleep(slack_retry_delay(*error, backoff_));
        // Skips the sleep and the doubling at the bottom, as this failure has already been waited
        // out.
        continue;
      }
      std::string address = std::move(std::get<Opened>(opened).url);
      Result<std::unique_ptr<WebSocket>> socket = co_await s_.connect(std::move(address));
      if (!socket) {
        co_await report_error("offline", true);
      } else {
        Connection connection(s_, status_, bot_label_, backoff_, events);
        co_await connection.serve(**socket);
      }
      if (backoff_ > 0s) co_await s_.clock.sleep(backoff_);
      // Failed connects wait 1, 2, 4, 8, 16, 32, then 60 s each time. After a hello the wait is 0,
      // and the lower bound lifts it back to 1 s for the next round.
      backoff_ = std::clamp<std::chrono::nanoseconds>(backoff_ * 2, 1s, kMaxBackoff);
    }
  }

  // Must stay declared before status_, which is built from its out member.
  SocketModeSetup s_;
  StatusReporter status_;
  std::string bot_label_;
  std::chrono::nanoseconds backoff_ = 1s;
};

}  // namespace

std::string envelope_ack(const std::string& envelope_id) {
  json::Value ack = json::Value::object();
  ack["envelope_id"] = envelope_id;
  return json::to_compact(ack);
}

async::Task<void> run_socket_mode(SocketModeSetup setup, async::CancelToken stop) {
  if (!setup.connect) setup.connect = websocket_connector();
  SocketMode mode(std::move(setup));
  co_await mode.run(std::move(stop));
}

}  // namespace zqv::gateway::slack
