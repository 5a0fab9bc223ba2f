#pragma once
// A fair async semaphore: waiters are served strictly in arrival order, and
// a newcomer never overtakes a queued waiter even when a permit is free for
// an instant. A cancelled waiter leaves the queue without taking or losing a
// permit; one cancelled with its permit already on the way hands it on.
//
//   Semaphore slots(2);
//   Permit permit = co_await slots.acquire();   // released when `permit` dies

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/parked.hpp"

namespace zqv::async {

class Semaphore;
namespace detail {
class SemaphoreState;
}

// One held permit; gives it back on destruction (or release()).
class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  ~Permit() { release(); }

  explicit operator bool() const { return state_ != nullptr; }
  void release();

 private:
  friend class detail::SemaphoreState;
  explicit Permit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::SemaphoreState> state_;
};

namespace detail {

class SemaphoreState : public std::enable_shared_from_this<SemaphoreState> {
 public:
  using Waiter = Parked<boost::system::error_code, Permit>;

  explicit SemaphoreState(std::size_t permits) : available_(permits) {}

  template <class Handler>
  void start_acquire(Handler&& handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    CancelMark mark;
    Waiter waiter = receive_waiter<Waiter, Permit>(std::forward<Handler>(handler), slot, shared_from_this(), mark);
    std::unique_lock lock(mutex_);
    if (waiters_.empty() && available_ > 0) {
      --available_;
      lock.unlock();
      hook_cancellation(slot, shared_from_this(), 0, std::move(mark));  // no queued waiter has id 0
      waiter.complete({}, Permit(shared_from_this()));
      return;
    }
    std::uint64_t id = waiters_.push(std::move(waiter));
    hook_cancellation(slot, shared_from_this(), id, std::move(mark));
  }

  // A permit taken by an acquire that was cancelled before it ran goes to the
  // next waiter, so that the acquire takes nothing.
  bool give_back(Permit& permit) {
    if (!permit) return false;
    permit.release();
    return true;
  }

  std::optional<Permit> try_acquire();
  void release_one();
  void add_permits(std::size_t count);
  void cancel_waiter(std::uint64_t id);
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::size_t available_;
  WaiterQueue<boost::system::error_code, Permit> waiters_;
};

}  // namespace detail

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

  // Completes with a Permit once one is free and every earlier waiter was
  // served. Signature void(error_code, Permit); the error is set only when
  // the wait is cancelled.
  template <class Token = asio::use_awaitable_t<>>
  auto acquire(Token&& token = {}) {
    return asio::async_initiate<Token, void(boost::system::error_code, Permit)>(
        [](auto handler, std::shared_ptr<detail::SemaphoreState> state) { state->start_acquire(std::move(handler)); },
        token, state_);
  }

  // A permit right now, when one is free and nobody is queued.
  std::optional<Permit> try_acquire() { return state_->try_acquire(); }
  void add_permits(std::size_t count) { state_->add_permits(count); }
  std::size_t available() const { return state_->available(); }
  std::size_t waiting() const { return state_->waiting(); }

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace zqv::async
