/*
 * Parks sleeping coroutines in a map until a test moves the time forward, so no real time has to
 * pass. sleep stores a handler with its deadline, advance completes those that are due, and
 * cancel_waiter completes one early with an error.
 */
#pragma once
// A WaitClock that moves only when the test says so.

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "codex-responses-shim/server/slots.hpp"
#include "zqv-core/async/parked.hpp"

namespace zqv::shim::testing {

// Must be owned by a shared_ptr, or shared_from_this in park throws.
class ManualClock final : public WaitClock, public std::enable_shared_from_this<ManualClock> {
 public:
  async::Task<void> sleep(std::chrono::milliseconds duration) override {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [this, duration](auto handler) { park(std::move(handler), duration); }, boost::asio::use_awaitable);
  }

  // Moves time on and wakes every sleeper that is due.
  void advance(std::chrono::milliseconds by) {
    std::vector<Wake> due;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      // Goes by id, not deadline: after sleeps of 50 ms and then 10 ms, advancing by 60 wakes the
      // 50 ms one first.
      for (auto it = sleepers_.begin(); it != sleepers_.end();) {
        if (it->second.until <= now_) {
          due.push_back(std::move(it->second.wake));
          it = sleepers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Done without the lock, since woken code may call sleep again.
    for (auto& wake : due) wake.complete({});
  }

  std::size_t sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
  }

  void cancel_waiter(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    auto it = sleepers_.find(id);
    // Already woken; whoever erases the entry completes it, so that happens once.
    if (it == sleepers_.end()) return;
    Wake wake = std::move(it->second.wake);
    sleepers_.erase(it);
    lock.unlock();
    wake.complete(boost::asio::error::operation_aborted);
  }

 private:
  using Wake = async::detail::Parked<boost::system::error_code>;
  struct Sleeper {
    std::chrono::milliseconds until;
    Wake wake;
  };

  template <class Handler>
  void park(Handler&& handler, std::chrono::milliseconds duration) {
    // Read before the handler is moved away below.
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++last_id_;
      sleepers_.emplace(id, Sleeper{now_ + duration, Wake(std::forward<Handler>(handler))});
    }
    // Hooked after the entry exists, so a cancellation can find its id.
    async::detail::hook_cancellation(slot, shared_from_this(), id);
  }

  mutable std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  std::map<std::uint64_t, Sleeper> sleepers_;
  std::uint64_t last_id_ = 0;
};

}  // namespace zqv::shim::testing
