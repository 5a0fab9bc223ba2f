#include "zqv-hub/relay.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-hub/protocol/process_status.hpp"
#include "zqv-hub/protocol/streamed_piece.hpp"

namespace zqv::hub {
namespace {

template <class Payload>
void send_event(RelayHost& host, const dispatch::Event<Payload>& event, const std::type_identity_t<Payload>& payload) {
  if (Result<std::string> text = dispatch::event_payload(event, payload)) host.emit(event.name, std::move(*text));
}

// The line events the line pump sends, and the streamed pieces it holds
// back: once the lines that came together are read, held pieces go if
// `hold` has passed since lines last went, else when it has. Pieces after a
// quiet moment go at once, faster ones a batch per `hold`. While lines keep
// coming, so that the pump never finds its queue empty, a piece still goes
// once it has waited `hold`: no piece waits longer. Shared with the timer's
// handler; service thread only.
class HeldPieces : public std::enable_shared_from_this<HeldPieces> {
 public:
  using Clock = std::chrono::steady_clock;
  using Send = std::function<void(std::vector<std::string>)>;

  HeldPieces(async::Executor executor, std::chrono::milliseconds hold, PieceClock now, Send send)
      : timer_(std::move(executor)), hold_(hold), now_(std::move(now)), send_(std::move(send)) {}

  // Holds `payload`; sends what is held at once when the oldest of it has
  // waited its time.
  void hold(std::string payload) {
    const Clock::time_point now = now_();
    if (payloads_.empty()) oldest_ = now;
    payloads_.push_back(std::move(payload));
    if (now - oldest_ >= hold_) send_with({});
  }
  bool holding() const { return !payloads_.empty(); }

  // What is held, oldest first; the timer no longer sends it.
  std::vector<std::string> take() {
    timer_.cancel();
    waiting_ = false;
    return std::exchange(payloads_, {});
  }

  // Sends what is held and then `lines`, at once.
  void send_with(std::vector<std::string> lines) {
    std::vector<std::string> payloads = take();
    if (payloads.empty()) {
      payloads = std::move(lines);
    } else {
      for (std::string& line : lines) payloads.push_back(std::move(line));
    }
    if (payloads.empty()) return;
    last_sent_ = now_();
    send_(std::move(payloads));
  }

  // The lines that came together are read: what is held goes now or when
  // its time comes.
  void settle() {
    if (payloads_.empty() || waiting_) return;
    const Clock::time_point due = last_sent_ + hold_;
    const Clock::time_point now = now_();
    if (now >= due) {
      send_with({});
      return;
    }
    waiting_ = true;
    timer_.expires_after(due - now);
    timer_.async_wait([held = weak_from_this()](const boost::system::error_code& error) {
      // A wait that was already done when take() cancelled it still comes
      // here: it sends what was held since, early, and never anything twice.
      if (auto self = held.lock(); self && !error) self->send_with({});
    });
  }

 private:
  async::asio::steady_timer timer_;
  std::chrono::milliseconds hold_;
  PieceClock now_;
  Send send_;
  std::vector<std::string> payloads_;
  Clock::time_point oldest_;  // when the first of those held came
  Clock::time_point last_sent_ = Clock::time_point::min();
  bool waiting_ = false;  // the timer is set to send what is held
};

// Lets the handlers already posted run first.
async::Task<void> let_posted_run() {
  auto executor = co_await async::asio::this_coro::executor;
  co_await async::asio::post(executor, async::asio::use_awaitable);
}

}  // namespace

json::Value relay_client_info(std::string_view app_version) {
  return {{"name", "zqv_agent"}, {"title", "Quorlin"}, {"version", std::string(app_version)}};
}

LinkHandle Relay::link() {
  std::lock_guard lock(link_mutex_);
  if (!link_) link_.emplace(start_link_());
  return *link_;
}

bool Relay::link_started() const {
  std::lock_guard lock(link_mutex_);
  return link_.has_value();
}

void Relay::shutdown_link() {
  std::lock_guard lock(link_mutex_);
  if (link_) hub_send_shutdown(*link_);
}

bool Relay::attached() const {
  const std::uint64_t attached = attached_epoch_.load();
  return attached != 0 && attached == epoch_.load();
}

async::Task<Result<void>> Relay::codex_start() {
  LinkHandle handle = link();
  const std::uint64_t epoch = ++epoch_;
  auto [sender, receiver] = async::make_channel<ClientMessage>();
  Result<void> attached = co_await handle.attach(kRelayClient, std::move(sender));
  if (!attached) {
    std::string text = "starting codex-app-server: " + attached.error().full_text();
    // A missing agent's problem goes on to the page, which words it for the user.
    if (const Problem* problem = attached.error().find_problem())
      co_return fail(Error(std::move(text), std::make_shared<const Problem>(*problem)));
    co_return fail(std::move(text));
  }
  attached_epoch_.store(epoch);
  async::spawn(executor_, codex_line_pump(shared_from_this(), std::move(receiver), epoch),
               {"[hub] ", "codex line pump"});
  send_event(*host_, kStatusEvent, ProcessRunning{});
  co_return ok();
}

async::Task<Result<void>> Relay::codex_send(std::string line, std::optional<ToolSwitches> own) {
  PageLineVerdict verdict = check_page_line(line, host_->allowed_folders());
  if (verdict.refusal) co_return fail(std::move(*verdict.refusal));
  if (own && (!verdict.opening || verdict.opening->thread))
    co_return fail(std::string("a conversation's own permissions go only with the line that starts it"));
  if (const std::optional<InstallConfirmation>& ask = verdict.confirmation) {
    // The name comes from outside: no direction tricks or hidden characters in the dialog.
    std::string shown = text::clean_display_text(ask->name);
    const bool confirmed = co_await host_->confirm(ask->key, std::move(shown));
    if (!confirmed) co_return fail("'" + ask->method + "' was not confirmed");
  }
  if (verdict.opening) {
    // The conversation's permissions decide its tool servers, as they do
    // wherever else it is opened; the page's line says nothing of them.
    std::optional<std::string> thread = std::move(verdict.opening->thread);
    ThreadTools tools = co_await host_->thread_tools(std::move(thread));
    const ServerAccess access = conversation_access(own.value_or(tools.switches), tools.asks_by_default);
    line = with_thread_config(line, servers_config(tools.servers, access));
  }
  LinkHandle handle = link();
  if (!attached()) co_return fail(std::string(kRelayNotAttached));
  note_questions([&](OpenQuestions& open) { open.page_line(line); });
  if (!handle.line(kRelayClient, std::move(line))) co_return fail(std::string(kLinkStopped));
  co_return ok();
}

void Relay::note_questions(const std::function<void(OpenQuestions&)>& change) {
  std::optional<WaitingQuestion> before, after;
  {
    std::lock_guard lock(questions_mutex_);
    before = questions_.latest();
    change(questions_);
    after = questions_.latest();
  }
  if (after != before) host_->open_question_changed(after);
}

std::optional<WaitingQuestion> Relay::question_still_waiting() const {
  std::lock_guard lock(questions_mutex_);
  return questions_.latest();
}

void Relay::codex_stop() {
  ++epoch_;
  attached_epoch_.store(0);
  std::lock_guard lock(link_mutex_);
  if (link_) hub_send_detach(*link_, kRelayClient);
}

void Relay::emit_lines(std::vector<std::string> payloads, std::uint64_t epoch) {
  if (!payloads.empty() && epoch_.load() == epoch) host_->emit_batch(kLineEvent.name, std::move(payloads));
}

async::Task<void> Relay::codex_line_pump(std::shared_ptr<Relay> relay, async::Receiver<ClientMessage> queue,
                                         std::uint64_t epoch) {
  auto held = std::make_shared<HeldPieces>(
      relay->executor_, relay->piece_hold_, relay->now_,
      [relay, epoch](std::vector<std::string> payloads) { relay->emit_lines(std::move(payloads), epoch); });
  for (;;) {
    std::optional<ClientMessage> message = queue.try_receive();
    if (!message && held->holding()) {
      // The link hands the lines of one read on one at a time, each through
      // its own queue: they come together when they are let through first.
      co_await let_posted_run();
      message = queue.try_receive();
    }
    if (!message) {
      held->settle();
      message = co_await queue.receive();
    }
    if (!message) {
      held->send_with({});
      // The link let go of the queue: the window is no longer attached.
      std::uint64_t expected = epoch;
      relay->attached_epoch_.compare_exchange_strong(expected, 0);
      co_return;
    }
    if (relay->epoch_.load() != epoch) {
      held->take();
      queue.close();
      co_return;
    }
    if (const auto* line = std::get_if<ClientLine>(&*message)) {
      Result<std::string> payload = dispatch::event_payload(kLineEvent, line->text);
      if (payload && is_streamed_piece(line->text)) {
        held->hold(std::move(*payload));
        continue;
      }
      std::vector<std::string> lines;
      if (payload) lines.push_back(std::move(*payload));
      held->send_with(std::move(lines));
      relay->note_questions([&](OpenQuestions& open) { open.agent_line(line->text); });
      if (auto question = waiting_question(line->text)) relay->host_->question_waiting(*question);
    } else {
      held->send_with({});
      relay->note_questions([](OpenQuestions& open) { open.clear(); });
      const auto& stopped = std::get<ClientStopped>(*message);
      send_event(*relay->host_, kStatusEvent, ProcessExited{stopped.code, stopped.text});
    }
  }
}

}  // namespace zqv::hub
