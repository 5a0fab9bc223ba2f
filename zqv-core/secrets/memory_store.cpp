/*
 * Keeps the entries in a map behind one mutex. Each call takes the lock and checks the injected
 * failure before it touches the map, so a failing call changes nothing.
 */
#include "zqv-core/secrets/memory_store.hpp"

namespace zqv::secrets {

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  auto it = entries_.find(name);
  // A missing name is a success holding no value, which callers can tell from a stored empty
  // secret.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> MemoryCredentialStore::set(std::string_view name, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  entries_.insert_or_assign(std::string(name), std::string(secret));
  return ok();
}

Result<void> MemoryCredentialStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  return ok();
}

void MemoryCredentialStore::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

}  // namespace zqv::secrets
