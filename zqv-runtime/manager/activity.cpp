// Relays the shim's list of conversations waiting for a model slot to the
// front end, as "queue" events.
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {
namespace {

// Holds only a weak handle: it never keeps the manager alive. Several
// changes between two wake-ups give one event.
async::Task<void> relay_activity(shim::LatestReceiver<shim::ShimActivity> activity, std::weak_ptr<const void> owner,
                                 std::function<void(const Event&)> sink) {
  while (std::optional<shim::ShimActivity> waiting = co_await activity.changed()) {
    if (owner.expired()) co_return;
    if (sink) sink(Event{QueueStatus{std::move(*waiting)}});
  }
}

}  // namespace

void Manager::spawn_activity_relay() {
  if (!options_.shim || !options_.runtime) return;
  async::spawn(options_.runtime->executor(),
               relay_activity(options_.shim->subscribe_activity(), weak_from_this(), options_.event_sink),
               {"[runtime] ", "activity relay"});
}

}  // namespace zqv::runtime
