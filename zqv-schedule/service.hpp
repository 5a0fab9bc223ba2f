#pragma once
// The scheduler service of the desktop app: one task on the service
// executor that ticks every second and at once when the store was changed,
// settles what an earlier run left open, notices edits of the "--schedule"
// role by the file's stamp, runs the planning pass, and carries due checks
// and task runs one at a time through the app-server as a hub client.
// Everything else reaches it through a `ScheduleHandle`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/channel.hpp"
#include "zqv-hub/protocol/request_rules.hpp"
#include "zqv-schedule/plan.hpp"
#include "zqv-schedule/runner.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::async {
class Runtime;
}

namespace zqv::schedule {

inline constexpr std::int64_t kRetryConnectMs = 30000;
inline constexpr std::int64_t kKeepLinkMs = 5000;
inline constexpr std::uint32_t kConnectTries = 3;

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

// What the scheduler hears from the app-server on its link: a line, or the
// news that the app-server went away.
struct LinkEvent {
  bool stopped = false;
  std::string line;
};

// The scheduler's way to the app-server: the hub, as its own client.
class HubPort {
 public:
  virtual ~HubPort() = default;
  // Attaches the scheduler; its lines and the app-server's end arrive on `events`.
  virtual async::Task<Result<void>> connect(async::Sender<LinkEvent> events) = 0;
  virtual void send(std::string line) = 0;
  virtual void disconnect() = 0;
};

// The service state, used by its task alone; every step is synchronous and
// the loop connects to the hub in between when `wants_link` says so.
class Scheduler {
 public:
  Scheduler(ScheduleStore store, const LocalZone& zone, std::shared_ptr<ScheduleHost> host,
            std::shared_ptr<HubPort> hub);

  // Once, before the loop: work left running or waiting by an earlier run.
  void settle(std::int64_t now);
  // Reloads the copy when the file's stamp changed, plans at `now`, keeps the
  // runner's time limits, starts the next item and lets an idle link go.
  void tick(std::int64_t now);
  // A line of the app-server for the scheduler.
  void on_line(std::string_view line, std::int64_t now);
  // The app-server went away: a run under way fails and the link is
  // dropped; a run waiting for an answer keeps the link and waits on.
  void on_link_lost(std::int64_t now);
  // The hub let the link go without a word.
  void on_link_closed() { linked_ = false; }

  // The next item waits for a link; `connected` gives the outcome.
  bool wants_link() const { return pending_.has_value(); }
  void connected(const Result<void>& outcome, std::int64_t now);
  bool linked() const { return linked_; }
  // Lets the link go (also at stop).
  void release();

  const PlanState& state() const { return state_; }
  bool runner_idle() const { return runner_.is_idle(); }

 private:
  void dispatch(std::int64_t now);
  bool start(const WorkItem& item, std::int64_t now);
  void apply(RunnerEffects effects, std::int64_t now);
  void after_edit(const Result<bool>& changed);
  void after_settle(const Result<Settled>& settled);
  void finish_item(const WorkItem& item, RunState state, std::optional<std::string> text, std::int64_t now);

  PlanState state_;
  const LocalZone& zone_;
  std::shared_ptr<ScheduleHost> host_;
  std::shared_ptr<HubPort> hub_;
  Runner runner_;
  std::optional<WorkItem> current_;
  std::optional<WorkItem> pending_;
  hub::RequestLimits limits_;
  std::optional<std::int64_t> retry_at_;
  std::optional<std::int64_t> release_at_;
  std::uint32_t failures_ = 0;
  bool linked_ = false;
};

struct SchedulerOptions {
  std::filesystem::path folder;
  std::shared_ptr<ScheduleHost> host;
  std::shared_ptr<HubPort> hub;
  const LocalZone* zone = &LocalZone::system();
  std::function<std::int64_t()> clock = now_ms;
};

// Settles, then starts the loop on the runtime's service executor (store
// work runs on its blocking pool). The loop ends on `stop` or when the last
// handle is gone.
ScheduleHandle start_scheduler(async::Runtime& runtime, SchedulerOptions options);

}  // namespace zqv::schedule
