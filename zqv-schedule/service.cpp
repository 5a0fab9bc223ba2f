#include "zqv-schedule/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"

namespace zqv::schedule {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

async::Task<void> scheduler_loop(std::shared_ptr<Scheduler> scheduler, async::Receiver<WakeMessage> wake,
                                 async::Runtime& runtime, std::function<std::int64_t()> clock) {
  async::Interval ticker(co_await asio::this_coro::executor, std::chrono::seconds(1));
  for (;;) {
    auto woken = co_await (wake.receive() || ticker.tick());
    if (woken.index() == 0) {
      const std::optional<WakeMessage> message = std::get<0>(woken);
      if (!message || *message != WakeMessage::changed) break;
    }
    auto tick = [scheduler, now = clock()] { scheduler->tick(now); };
    co_await async::run_blocking(runtime.blocking_pool(), std::move(tick));
  }
  wake.close();
}

}  // namespace

Scheduler::Scheduler(ScheduleStore store, const LocalZone& zone, std::shared_ptr<ScheduleHost> host)
    : state_{std::move(store), {}, {}, {}, {}}, zone_(zone), host_(std::move(host)) {}

void Scheduler::settle(std::int64_t now) {
  const Result<bool> changed = settle_after_restart(state_.store, now);
  if (!changed) log::line("[schedule] ", "the follow-ups couldn't be saved: " + changed.error().full_text());
  else if (*changed) state_.refresh(*host_);
}

void Scheduler::tick(std::int64_t now) {
  if (const auto stamp = followups_stamp(state_.store); stamp != state_.stamp) state_.refresh(*host_);
  plan_pass(zone_, state_, *host_, now);
}

ScheduleHandle start_scheduler(async::Runtime& runtime, SchedulerOptions options) {
  auto channel = async::make_channel<WakeMessage>();
  auto scheduler = std::make_shared<Scheduler>(ScheduleStore{options.folder}, *options.zone, options.host);
  scheduler->settle(options.clock());
  asio::co_spawn(runtime.executor(),
                 scheduler_loop(std::move(scheduler), std::move(channel.receiver), runtime, std::move(options.clock)),
                 asio::detached);
  return ScheduleHandle(std::move(channel.sender));
}

}  // namespace zqv::schedule
