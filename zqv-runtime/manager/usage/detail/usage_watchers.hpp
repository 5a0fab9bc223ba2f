#pragma once
// The two background tasks that keep the usage counters current: one adds
// every reply the shim reports, one saves the counters when they changed
// and tells the front end. Both hold their owner only weakly and end once it
// is gone.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "codex-responses-shim/server/feeds.hpp"
#include "codex-responses-shim/server/route.hpp"
#include "zqv-core/async/asio.hpp"

namespace zqv::runtime {

// Called only while the owner is held alive.
struct UsageHooks {
  std::function<void(const shim::UsageEvent&)> record;
  std::function<bool()> save;     // writes when something changed; whether it wrote
  std::function<void()> changed;  // the front end's "usage" event, when `save` doesn't send it
};

async::Task<void> usage_forwarder_task(shim::BroadcastReceiver<shim::UsageEvent> receiver,
                                       std::weak_ptr<const void> owner, UsageHooks hooks);

// Saves on a blocking thread, one save at a time, every `period`.
async::Task<void> usage_autosave_task(std::weak_ptr<const void> owner, boost::asio::thread_pool& blocking,
                                      UsageHooks hooks, std::chrono::milliseconds period = std::chrono::seconds(2));

}  // namespace zqv::runtime
