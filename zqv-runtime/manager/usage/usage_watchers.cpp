#include "zqv-runtime/manager/usage/detail/usage_watchers.hpp"

#include <exception>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {

async::Task<void> usage_forwarder_task(shim::BroadcastReceiver<shim::UsageEvent> receiver,
                                       std::weak_ptr<const void> owner, UsageHooks hooks) {
  for (;;) {
    shim::Received<shim::UsageEvent> received = co_await receiver.receive();
    if (received.missed > 0) log::write("[usage] ", "{} replies went uncounted", received.missed);
    if (!received.event) co_return;  // the shim is gone
    auto alive = owner.lock();
    if (!alive) co_return;
    hooks.record(*received.event);
  }
}

async::Task<void> usage_autosave_task(std::weak_ptr<const void> owner, boost::asio::thread_pool& blocking,
                                      UsageHooks hooks, std::chrono::milliseconds period) {
  async::Interval ticks(co_await boost::asio::this_coro::executor, period);
  for (;;) {
    co_await ticks.tick();
    auto alive = owner.lock();
    if (!alive) co_return;
    auto save = hooks.save;
    bool wrote = false;
    try {
      wrote = co_await async::run_blocking(blocking, std::move(save));
    } catch (const std::exception&) {
      continue;  // a failed job writes nothing; the next tick tries again
    }
    if (wrote && hooks.changed) hooks.changed();
  }
}

}  // namespace zqv::runtime
