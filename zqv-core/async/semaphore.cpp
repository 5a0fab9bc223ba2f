/*
 * Moves permits between their holders, the free count and the waiter queue under one mutex.
 * Releasing a Permit ends in add_permits, which serves queued waiters before it raises the count.
 * Waiters are completed only after unlocking, since a Permit destroyed under the lock would lock
 * the same mutex again.
 */
#include "zqv-core/async/semaphore.hpp"

#include <list>

namespace zqv::async {

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Permit::release() {
  // Moving the pointer out first empties this permit, so a second release gives nothing back.
  if (auto state = std::move(state_)) state->release_one();
}

namespace detail {

std::optional<Permit> SemaphoreState::try_acquire() {
  std::lock_guard lock(mutex_);
  if (!waiters_.empty() || available_ == 0) return std::nullopt;
  --available_;
  return Permit(shared_from_this());
}

// A free permit goes straight to the first waiter, so `available_` is only
// ever above zero while the queue is empty.
void SemaphoreState::release_one() { add_permits(1); }

void SemaphoreState::add_permits(std::size_t count) {
  std::list<Waiter> served;
  {
    std::lock_guard lock(mutex_);
    while (count > 0 && !waiters_.empty()) {
      served.push_back(waiters_.take_front());
      --count;
    }
    // With a count of 3 and two waiters, both are served and 1 is added here.
    available_ += count;
  }
  for (auto& waiter : served) waiter.complete({}, Permit(shared_from_this()));
}

void SemaphoreState::cancel_waiter(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  auto waiter = waiters_.take(id);
  lock.unlock();
  // An id no longer queued, such as that of a waiter already served, changes nothing.
  if (waiter) waiter->complete(asio::error::operation_aborted, Permit());
}

std::size_t SemaphoreState::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t SemaphoreState::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace detail
}  // namespace zqv::async
