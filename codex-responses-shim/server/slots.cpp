/*
 * Shares out the local server's slots between interactive and background turns. A SlotWait spawns
 * a task that runs acquire_model_slot and sends the slot through a oneshot channel, while next()
 * reads that channel against a timer. Interactive turns queue on the slot semaphore; a background
 * turn holds the single background permit and polls instead. Separately, each RequestTicket keeps
 * one label on the list that SlotGate publishes after every change.
 */
#include "codex-responses-shim/server/slots.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"

namespace zqv::shim {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds background_retry{200};

class SteadyWaitClock final : public WaitClock {
 public:
  async::Task<void> sleep(std::chrono::milliseconds duration) override { return async::sleep_for(duration); }
};

// Everything is taken by value because the task is detached and can outlive the SlotWait that
// spawned it.
async::Task<void> wait_then_send(std::shared_ptr<SlotGate> gate, TurnClass turn, std::shared_ptr<WaitClock> clock,
                                 async::CancelToken token, async::OneshotSender<ModelSlot> sender) {
  auto slot = co_await async::until_cancelled(token, acquire_model_slot(std::move(gate), turn, std::move(clock)));
  // A slot nobody takes any more goes straight back to the gate.
  if (slot) std::move(sender).send(std::move(*slot));
}

}  // namespace

std::shared_ptr<WaitClock> steady_wait_clock() { return std::make_shared<SteadyWaitClock>(); }

RequestTicket::~RequestTicket() {
  // A moved-from ticket has a null gate, so only the last owner removes the entry.
  if (gate_) gate_->end_request(id_);
}

RequestTicket SlotGate::begin_request(std::string label) {
  std::uint64_t id = 0;
  {
    // The block ends the lock before publish_activity, which takes the same non-recursive mutex
    // and would otherwise deadlock.
    std::lock_guard lock(entries_mutex_);
    id = next_id_++;
    entries_.push_back(Entry{id, std::move(label)});
  }
  publish_activity();
  return RequestTicket(shared_from_this(), id);
}

void SlotGate::end_request(std::uint64_t id) {
  {
    std::lock_guard lock(entries_mutex_);
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
  }
  publish_activity();
}

void SlotGate::publish_activity() {
  ShimActivity labels;
  {
    std::lock_guard lock(entries_mutex_);
    labels.reserve(entries_.size());
    for (const Entry& entry : entries_) labels.push_back(entry.label);
  }
  // Published from a copy, after the lock is released, so entries_mutex_ is not held during the
  // publish.
  activity_.publish(std::move(labels));
}

std::optional<ModelSlot> try_take_model_slot(SlotGate& gate, TurnClass turn) {
  std::vector<async::Permit> permits;
  // The background permit comes first, as in acquire_model_slot, so a background turn never holds
  // a slot while it lacks the permit.
  if (turn == TurnClass::background) {
    auto background = gate.background_permit.try_acquire();
    if (!background) return std::nullopt;
    permits.push_back(std::move(*background));
  }
  auto slot = gate.slot_permits.try_acquire();
  if (!slot) return std::nullopt;  // the background permit, if taken, goes back with `permits`
  permits.push_back(std::move(*slot));
  return ModelSlot(std::move(permits));
}

async::Task<ModelSlot> acquire_model_slot(std::shared_ptr<SlotGate> gate, TurnClass turn,
                                          std::shared_ptr<WaitClock> clock) {
  std::vector<async::Permit> permits;
  if (turn == TurnClass::interactive) {
    permits.push_back(co_await gate->slot_permits.acquire());
    co_return ModelSlot(std::move(permits));
  }
  // Kept through the loop and then inside the returned ModelSlot. With three background turns, one
  // polls or runs while the other two wait here.
  permits.push_back(co_await gate->background_permit.acquire());
  for (;;) {
    // Never queued on the slot semaphore: every freed slot goes to the
    // interactive turns in line first.
    if (auto slot = gate->slot_permits.try_acquire()) {
      permits.push_back(std::move(*slot));
      co_return ModelSlot(std::move(permits));
    }
    // A slot freed just after a test is noticed up to 200 ms later, if no interactive turn has
    // taken it by then.
    co_await clock->sleep(background_retry);
  }
}

SlotWait::SlotWait(async::Executor executor, std::shared_ptr<SlotGate> gate, TurnClass turn,
                   std::shared_ptr<WaitClock> clock)
    : SlotWait(async::make_oneshot<ModelSlot>(), std::move(executor), std::move(gate), turn, std::move(clock)) {}

// The channel arrives as a parameter so that its two halves can be split: the receiver stays in
// this object, the sender goes to the task. `clock_` copies the pointer because `clock` is moved
// into the task below.
SlotWait::SlotWait(async::Oneshot<ModelSlot> channel, async::Executor executor, std::shared_ptr<SlotGate> gate,
                   TurnClass turn, std::shared_ptr<WaitClock> clock)
    : slot_(std::move(channel.receiver)), clock_(clock) {
  async::spawn(executor,
               wait_then_send(std::move(gate), turn, std::move(clock), cancel_.token(), std::move(channel.sender)),
               {"[shim] ", "model slot wait"});
}

SlotWait::~SlotWait() { cancel_.cancel(); }

async::Task<std::optional<ModelSlot>> SlotWait::next(std::chrono::milliseconds notice_after) {
  using namespace asio::experimental::awaitable_operators;
  // Whichever finishes first cancels the other. When the timer wins, only this receive ends; the
  // spawned task keeps its place in line, so next() can be called again.
  auto outcome = co_await (slot_.receive() || clock_->sleep(notice_after));
  if (outcome.index() == 1) co_return std::nullopt;
  Result<ModelSlot>& slot = std::get<0>(outcome);
  // A channel closed without a slot gives a ModelSlot with no permits, not none, since none means
  // only that the notice time passed.
  co_return slot ? std::move(*slot) : ModelSlot();
}

}  // namespace zqv::shim
