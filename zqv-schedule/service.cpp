/*
 * Runs the scheduler as one coroutine that waits for a wake message, the one-second tick or an
 * event on the app-server link, and passes what came to the `Scheduler` in a blocking-pool job it
 * awaits. One job ends before the next begins, so the scheduler's state needs no lock. `dispatch`
 * takes queued items one at a time and parks one in pending_ when there is no link; the loop then
 * connects and reports through `connected`. `start` marks the record running and sets the runner
 * going, and `apply` carries out the effects the runner returns.
 */
#include "zqv-schedule/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <deque>
#include <exception>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-schedule/detail/json_args.hpp"

namespace zqv::schedule {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kNotReady = "The agent wasn't ready.";

// What one turn of the loop hands the scheduler.
struct Step {
  // `tick` is the default because a wake message and a timer tick are treated alike; `line` below
  // is filled for Kind::line only.
  enum class Kind { tick, line, lost, closed } kind = Kind::tick;
  std::string line;
};

async::Task<void> scheduler_loop(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<HubPort> hub,
                                 async::Receiver<WakeMessage> wake, async::Runtime& runtime,
                                 std::function<std::int64_t()> clock) {
  using namespace asio::experimental::awaitable_operators;
  async::Interval ticker(co_await asio::this_coro::executor, std::chrono::seconds(1));
  std::optional<async::Receiver<LinkEvent>> link;
  for (;;) {
    Step step;
    if (link) {
      // One flat race: the first to complete cancels the others at once, and
      // a receive cancelled with its item on the way leaves it queued. Nested
      // `||`s would take the wake message inside the inner race and drop it
      // when the link won the outer one.
      auto executor = co_await asio::this_coro::executor;
      auto [order, wake_error, message, tick_error, tick_due, link_error, event] =
          co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, wake.receive(), asio::deferred),
                                                           asio::co_spawn(executor, ticker.tick(), asio::deferred),
                                                           asio::co_spawn(executor, link->receive(), asio::deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::deferred);
      // order[0] is the index of the operation that finished first, in launch order: 0 wake, 1
      // tick, 2 link. The array follows that order, and only the winner's error counts, as the
      // others were cancelled.
      const std::exception_ptr errors[] = {wake_error, tick_error, link_error};
      if (errors[order[0]]) std::rethrow_exception(errors[order[0]]);
      if (order[0] == 0) {
        // An empty message means the channel was closed, which ends the loop just as stop does.
        if (!message || *message != WakeMessage::changed) break;
      } else if (order[0] == 2) {
        if (!event) step.kind = Step::Kind::closed;
        else if (event->stopped) step.kind = Step::Kind::lost;
        else step = {Step::Kind::line, std::move(event->line)};
      }
    } else {
      auto woken = co_await (wake.receive() || ticker.tick());
      if (woken.index() == 0) {
        const std::optional<WakeMessage> message = std::get<0>(woken);
        if (!message || *message != WakeMessage::changed) break;
      }
    }
    auto run = [scheduler, step = std::move(step), now = clock()] {
      switch (step.kind) {
        case Step::Kind::tick: scheduler->tick(now); break;
        case Step::Kind::line: scheduler->on_line(step.line, now); break;
        case Step::Kind::lost: scheduler->on_link_lost(now); break;
        case Step::Kind::closed: scheduler->on_link_closed(); break;
      }
    };
    co_await async::run_blocking(runtime.blocking_pool(), std::move(run));
    // The next item waits for a link: connect, and tell the scheduler how it went.
    while (scheduler->wants_link()) {
      // This is a loop because `connected` may give up on one item and park the next. The old
      // receiver is dropped before a new channel is made.
      link.reset();
      auto channel = async::make_channel<LinkEvent>();
      Result<void> outcome = co_await hub->connect(std::move(channel.sender));
      if (outcome) link = std::move(channel.receiver);
      auto report = [scheduler, outcome = std::move(outcome), now = clock()] { scheduler->connected(outcome, now); };
      co_await async::run_blocking(runtime.blocking_pool(), std::move(report));
    }
    // A step can drop the link inside the scheduler; the receiver must go with it, or the loop
    // would keep listening to a link the scheduler has left.
    if (!scheduler->linked()) link.reset();
  }
  // Work still under way stays running in the store; `settle` at the next start marks it failed.
  scheduler->release();
  wake.close();
}

}  // namespace

// The zone is kept by reference and must outlive the scheduler.
Scheduler::Scheduler(ScheduleStore store, const LocalZone& zone, std::shared_ptr<ScheduleHost> host,
                     std::shared_ptr<HubPort> hub)
    : state_{std::move(store), {}, {}, {}, {}, {}}, zone_(zone), host_(std::move(host)), hub_(std::move(hub)) {}

void Scheduler::settle(std::int64_t now) {
  const Result<bool> changed = settle_after_restart(state_.store, now);
  if (!changed) log_save_failure(changed.error());
  else if (*changed) state_.refresh(*host_);
}

void Scheduler::tick(std::int64_t now) {
  // The stamp is compared before planning, so that the plan sees edits others made to the file.
  if (const auto stamp = followups_stamp(state_.store); stamp != state_.stamp) state_.refresh(*host_);
  plan_pass(zone_, state_, *host_, now);
  apply(runner_.tick(now), now);
  dispatch(now);
  // The link goes only when nothing needs it and the grace time is over: a Finish at 10000 sets
  // release_at_ to 15000, and the first idle tick at or after that disconnects. `dispatch` runs
  // first, so a waiting item it takes up clears release_at_ in time.
  if (linked_ && runner_.is_idle() && state_.queue.empty() && !pending_ && release_at_ && now >= *release_at_)
    release();
}

void Scheduler::on_line(std::string_view line, std::int64_t now) {
  const Result<json::Value> parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return;
  const json::Value& message = *parsed;
  const json::Value* method = member(message, "method");
  // Messages are sorted by shape: a method with an id is a request from the app-server, a method
  // alone a notification, an unsigned id alone the response to a request sent from here. A method
  // that is not a string counts as absent, and what fits none of these is ignored.
  if (method && !method->is_string()) method = nullptr;
  const json::Value* id = member(message, "id");
  const json::Value* params_member = member(message, "params");
  const json::Value params = params_member ? *params_member : json::Value();
  RunnerEffects effects;
  if (method && id) {
    effects = runner_.on_server_request(method->get<std::string>(), params, now);
  } else if (method) {
    effects = runner_.on_notification(method->get<std::string>(), params);
  } else if (id && id->is_number_unsigned()) {
    const json::Value* error = member(message, "error");
    const json::Value* result = member(message, "result");
    effects = runner_.on_response(id->get<std::uint64_t>(), error, result ? *result : json::Value(), now);
  } else {
    return;
  }
  apply(std::move(effects), now);
  dispatch(now);
}

void Scheduler::on_link_lost(std::int64_t now) {
  apply(runner_.on_link_lost(kAgentRestarted), now);
  // A run waiting for an answer gets it from the next app-server, on this link.
  if (runner_.is_idle()) linked_ = false;
  dispatch(now);
}

void Scheduler::release() {
  // A repeated call finds linked_ false and leaves the hub alone.
  if (linked_) hub_->disconnect();
  linked_ = false;
  release_at_.reset();
}

void Scheduler::after_edit(const Result<bool>& changed) {
  if (!changed) log_save_failure(changed.error());
  else if (*changed) state_.refresh(*host_);
}

void Scheduler::after_settle(const Result<Settled>& settled) {
  if (!settled) return log_save_failure(settled.error());
  // The refresh goes by `found`, not by the notice, because a state can change without one.
  if (settled->found) state_.refresh(*host_);
  if (settled->notice) host_->notice(*settled->notice);
}

void Scheduler::finish_item(const WorkItem& item, RunState state, std::optional<std::string> text, std::int64_t now) {
  after_settle(item.kind == WorkKind::run ? finish_run(state_.store, item.id, state, std::move(text), now)
                                          : finish_followup(state_.store, item.id, state, std::move(text), now));
}

void Scheduler::dispatch(std::int64_t now) {
  while (runner_.is_idle() && !pending_ && !(retry_at_ && now < *retry_at_) && !state_.queue.empty()) {
    WorkItem item = std::move(state_.queue.front());
    state_.queue.pop_front();
    state_.in_flight.erase(item.id);
    bool waiting = false;
    if (item.kind == WorkKind::run) {
      const auto& runs = state_.doc.runs;
      waiting = std::any_of(runs.begin(), runs.end(),
                            [&](const Run& r) { return r.id == item.id && r.state == RunState::waiting; });
    } else {
      const auto& all = state_.doc.followups;
      waiting = std::any_of(all.begin(), all.end(),
                            [&](const Followup& f) { return f.id == item.id && f.state == RunState::waiting; });
    }
    // The item may have been cancelled or settled while it sat in the queue; it is then dropped
    // without a connect.
    if (!waiting) continue;
    release_at_.reset();
    if (!linked_) {
      pending_ = std::move(item);  // the loop connects, then `connected` goes on
      return;
    }
    failures_ = 0;
    retry_at_.reset();
    if (start(item, now)) return;
  }
}

void Scheduler::connected(const Result<void>& outcome, std::int64_t now) {
  if (!pending_) return;
  WorkItem item = std::move(*pending_);
  pending_.reset();
  if (!outcome) {
    log::line("[schedule] ", "Codex isn't available: " + outcome.error().full_text());
    // With tries at 0, 30000 and 60000, the first two put the item back and the third fails it for
    // good, after which `dispatch` below goes on with the next.
    if (++failures_ >= kConnectTries) {
      failures_ = 0;
      finish_item(item, RunState::failed, std::string(kNotReady), now);
    } else {
      // `dispatch` took the id out of in_flight, so it goes back in together with the item, which
      // returns to the front to keep its turn.
      state_.in_flight.insert(item.id);
      state_.queue.push_front(std::move(item));
      retry_at_ = now + kRetryConnectMs;
      return;
    }
  } else {
    linked_ = true;
    failures_ = 0;
    retry_at_.reset();
    if (start(item, now)) return;
  }
  dispatch(now);
}

bool Scheduler::start(const WorkItem& item, std::int64_t now) {
  if (item.kind == WorkKind::followup) {
    const Followup* found = nullptr;
    for (const Followup& f : state_.doc.followups)
      if (f.id == item.id) found = &f;
    if (found == nullptr) return false;
    // A copy, because `after_edit` may reload state_.doc and leave `found` dangling.
    const Followup followup = *found;
    CheckSpec check = host_->thread_context(followup.thread_id);
    const RanWith ran_with{check.change_files, check.network, check.full_access, true};
    const Result<bool> started = start_followup(state_.store, followup.id, ran_with);
    after_edit(started);
    if (!started || !*started) return false;
    // limits_ and current_ must be set before `apply`, which tests requests against the one and
    // picks the record type by the other. The roots are copied here because `check` is moved away
    // next.
    limits_ = {check.roots, true, check.full_access && check.change_files, false};
    current_ = item;
    apply(runner_.start_followup(zone_, followup, std::move(check), now), now);
    return true;
  }

  const Run* found = find_run(state_.doc, item.id);
  if (found == nullptr) return false;
  const Run run = *found;
  const Task* task_found = find_task(state_.doc, run.task_id);
  if (task_found == nullptr) {
    // With its task gone the run cannot start; cancelling takes it out of waiting, so it is not
    // tried again.
    after_edit(cancel_run(state_.store, run.id));
    return false;
  }
  const Task task = *task_found;
  RunContext context = host_->run_context();
  const Permissions& p = task.permissions;
  const RanWith ran_with{p.change_files, p.online, context.full_access && p.change_files, p.tools};
  const Result<bool> started = start_run(state_.store, run.id, now, ran_with);
  after_edit(started);
  if (!started || !*started) return false;
  limits_ = {context.roots, true, ran_with.full_access, true};
  current_ = item;
  RunSpec spec{task.id,
               task.name,
               task.prompt,
               std::move(context.roots),
               std::move(context.mcp_servers),
               std::move(context.model),
               task.folder,
               p,
               context.full_access,
               context.tools_ask};
  apply(runner_.start_task_run(run.id, std::move(spec), now), now);
  return true;
}

void Scheduler::apply(RunnerEffects effects, std::int64_t now) {
  // A queue rather than recursion: handling an effect can make more, and those go to the back.
  // With [A, B], where refusing A yields C, the order is A, B, C.
  std::deque<RunnerEffect> todo(std::make_move_iterator(effects.begin()), std::make_move_iterator(effects.end()));
  while (!todo.empty()) {
    RunnerEffect effect = std::move(todo.front());
    todo.pop_front();
    if (auto* send = std::get_if<SendRequest>(&effect)) {
      // A refused request is not sent. The runner gets an error response under the same id, as if
      // the app-server had said no, so it is not left waiting for an answer that cannot come.
      if (auto refusal = hub::check_hub_request(send->method, send->params, limits_)) {
        const json::Value error = {{"message", std::string(hub::kHubPolicyPrefix) + *refusal}};
        for (RunnerEffect& more : runner_.on_response(send->id, &error, json::Value(), now))
          todo.push_back(std::move(more));
        continue;
      }
      const json::Value request = {{"id", send->id}, {"method", send->method}, {"params", send->params}};
      hub_->send(json::to_compact(request));
    } else if (auto* thread = std::get_if<ThreadStarted>(&effect)) {
      if (thread->mail_tools) host_->admit_mail(thread->thread_id);
      after_edit(set_run_thread(state_.store, thread->id, thread->thread_id));
    } else if (auto* turn = std::get_if<TurnStarted>(&effect)) {
      // The effect carries only an id, so current_ tells whether it names a run or a followup.
      const bool is_run = current_ && current_->kind == WorkKind::run;
      after_edit(set_turn_id(state_.store, is_run, turn->id, turn->turn_id));
    } else if (auto* blocked = std::get_if<BlockedSeen>(&effect)) {
      after_edit(add_run_blocked(state_.store, blocked->id, blocked->kind));
    } else if (auto* needs = std::get_if<NeedsYou>(&effect)) {
      const bool is_run = current_ && current_->kind == WorkKind::run;
      after_settle(is_run ? run_needs_you(state_.store, needs->id, now)
                          : followup_needs_you(state_.store, needs->id, now));
      // Nobody could answer: stop now rather than wait half an hour.
      if (!host_->window_attached())
        for (RunnerEffect& more : runner_.stop_waiting_for_ok()) todo.push_back(std::move(more));
    } else if (auto* end = std::get_if<Finish>(&effect)) {
      const WorkItem item = current_.value_or(WorkItem{WorkKind::run, end->id});
      current_.reset();
      finish_item(item, end->state, std::move(end->text), now);
      // Keeps the link for five seconds, so an item that follows soon can start without a new
      // connect.
      release_at_ = now + kKeepLinkMs;
    }
  }
}

ScheduleHandle start_scheduler(async::Runtime& runtime, SchedulerOptions options) {
  auto channel = async::make_channel<WakeMessage>();
  auto scheduler = std::make_shared<Scheduler>(ScheduleStore{options.folder}, *options.zone, options.host, options.hub);
  // Done in this call, before the loop exists, so that a record the loop itself sets running is
  // not mistaken for a leftover. The clock is also read here before `options.clock` is moved away
  // below.
  scheduler->settle(options.clock());
  asio::co_spawn(runtime.executor(),
                 scheduler_loop(std::move(scheduler), std::move(options.hub), std::move(channel.receiver), runtime,
                                std::move(options.clock)),
                 asio::detached);
  return ScheduleHandle(std::move(channel.sender));
}

}  // namespace zqv::schedule
