// Relays the local model's work line to the front end as "queue" events:
// the conversations whose requests wait for a model slot (the shim's
// activity) and those whose request the model is reading (its reading).
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {
namespace {

QueueStatus queue_status(const shim::ShimActivity& waiting, const shim::ShimReading& reading) {
  QueueStatus status;
  status.waiting = waiting;
  for (const shim::PromptReading& one : reading)
    status.reading.push_back(PromptReadingStatus{one.conversation, one.done, one.total});
  return status;
}

// One task per feed, each sending the whole line with the other's latest.
// Holds only a weak handle: it never keeps the manager alive. Several
// changes between two wake-ups give one event.
template <class Changed, class Other, class Status>
async::Task<void> relay(Changed changed, Other other, Status status, std::weak_ptr<const void> owner,
                        std::function<void(const Event&)> sink) {
  while (auto latest = co_await changed.changed()) {
    if (owner.expired()) co_return;
    if (sink) sink(Event{status(*latest, other.current())});
  }
}

}  // namespace

void Manager::spawn_activity_relay() {
  if (!options_.shim || !options_.runtime) return;
  const std::shared_ptr<shim::ShimState>& shim = options_.shim;
  auto waiting_first = [](const shim::ShimActivity& waiting, const shim::ShimReading& reading) {
    return queue_status(waiting, reading);
  };
  auto reading_first = [](const shim::ShimReading& reading, const shim::ShimActivity& waiting) {
    return queue_status(waiting, reading);
  };
  async::spawn(options_.runtime->executor(),
               relay(shim->subscribe_activity(), shim->subscribe_reading(), waiting_first, weak_from_this(),
                     options_.event_sink),
               {"[runtime] ", "activity relay"});
  async::spawn(options_.runtime->executor(),
               relay(shim->subscribe_reading(), shim->subscribe_activity(), reading_first, weak_from_this(),
                     options_.event_sink),
               {"[runtime] ", "reading relay"});
}

}  // namespace zqv::runtime
