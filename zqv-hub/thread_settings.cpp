/*
 * Both methods take the same mutex, and asking about an unknown thread adds no entry, so the map
 * grows only through changed().
 */
#include "zqv-hub/thread_settings.hpp"

namespace zqv::hub {

void ThreadSettings::changed(std::string_view thread) {
  std::lock_guard lock(mutex_);
  auto found = versions_.find(thread);
  // Starts at 1, since 0 means never changed.
  if (found == versions_.end()) versions_.emplace(std::string(thread), 1);
  else ++found->second;
}

std::uint64_t ThreadSettings::version(std::string_view thread) const {
  std::lock_guard lock(mutex_);
  auto found = versions_.find(thread);
  return found == versions_.end() ? 0 : found->second;
}

}  // namespace zqv::hub
