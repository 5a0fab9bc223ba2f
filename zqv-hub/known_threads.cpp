/*
 * Guards a growing set of thread names with one mutex; adding a name twice changes nothing, and an
 * empty batch takes no lock.
 */
#include "zqv-hub/known_threads.hpp"

namespace zqv::hub {

void KnownThreads::add(std::vector<std::string> threads) {
  if (threads.empty()) return;
  std::lock_guard lock(mutex_);
  for (std::string& thread : threads) threads_.insert(std::move(thread));
}

bool KnownThreads::contains(std::string_view thread) const {
  std::lock_guard lock(mutex_);
  return threads_.contains(thread);
}

}  // namespace zqv::hub
