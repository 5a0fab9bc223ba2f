/*
 * Holds one stop callback per stage and runs them in stage order, from a copy taken under the
 * mutex so that none runs holding it.
 */
#include "apps/desktop/shutdown.hpp"

namespace zqv::desktop {

void Shutdown::set(ShutdownStage stage, std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  stops_[static_cast<std::size_t>(stage)] = std::move(stop);
}

bool Shutdown::run_once() {
  if (done_.exchange(true)) return false;
  std::array<std::function<void()>, 4> stops;
  {
    std::lock_guard lock(mutex_);
    stops = stops_;
  }
  for (auto& stop : stops) {
    if (stop) stop();
  }
  return true;
}

}  // namespace zqv::desktop
