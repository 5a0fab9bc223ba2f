#pragma once
// The scheduler service of the desktop app: one task on the service
// executor that ticks every second and at once when the store was changed,
// settles what an earlier run left open, notices edits of the "--schedule"
// role by the file's stamp, and runs the planning pass. Everything else
// reaches it through a `ScheduleHandle`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "zqv-core/async/channel.hpp"
#include "zqv-schedule/plan.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::async {
class Runtime;
}

namespace zqv::schedule {

enum class WakeMessage : std::uint8_t { changed = 0, stop = 1 };

// The sending end of the scheduler's wake channel; sends never wait, and
// are dropped once the scheduler has ended.
class ScheduleHandle {
 public:
  explicit ScheduleHandle(async::Sender<WakeMessage> sender) : sender_(std::move(sender)) {}
  void changed() const { sender_.send(WakeMessage::changed); }
  void stop() const { sender_.send(WakeMessage::stop); }

 private:
  async::Sender<WakeMessage> sender_;
};

// The service state, used by its task alone. Works synchronously on the
// store; `tick` is what the loop runs every second.
class Scheduler {
 public:
  Scheduler(ScheduleStore store, const LocalZone& zone, std::shared_ptr<ScheduleHost> host);

  // Once, before the loop: work left running or waiting by an earlier run.
  void settle(std::int64_t now);
  // Reloads the copy when the file's stamp changed, then plans at `now`.
  void tick(std::int64_t now);

  const PlanState& state() const { return state_; }

 private:
  PlanState state_;
  const LocalZone& zone_;
  std::shared_ptr<ScheduleHost> host_;
};

struct SchedulerOptions {
  std::filesystem::path folder;
  std::shared_ptr<ScheduleHost> host;
  const LocalZone* zone = &LocalZone::system();
  std::function<std::int64_t()> clock = now_ms;
};

// Settles, then starts the loop on the runtime's service executor (store
// work runs on its blocking pool). The loop ends on `stop` or when the last
// handle is gone.
ScheduleHandle start_scheduler(async::Runtime& runtime, SchedulerOptions options);

}  // namespace zqv::schedule
