#pragma once
// The one shutdown routine of the desktop process. Services register how they
// stop; the routine runs them once, in a fixed order, whoever calls first (the
// exit handler or the update installer). A later call returns at once.

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

namespace zqv::desktop {

// The fixed stopping order. The first three only post a stop request; the
// runtime manager's stop is waited for (it ends the local model server).
enum class ShutdownStage { GatewayHub, Scheduler, AgentHub, RuntimeManager };

class Shutdown {
 public:
  // Installs the stop of one stage; a service registers itself when it exists.
  void set(ShutdownStage stage, std::function<void()> stop);

  // Runs the installed stops in stage order, at most once per Shutdown.
  // Returns false when an earlier call already ran (or is running) them.
  bool run_once();

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::array<std::function<void()>, 4> stops_;
};

}  // namespace zqv::desktop
