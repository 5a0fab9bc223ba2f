#pragma once
// Two small publish/subscribe primitives for what the shim tells the rest of
// the program: the latest value of something (the requests waiting for the
// local model) and a bounded broadcast of events (per-reply usage).
// Publishing never waits; subscribers await from any executor.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/parked.hpp"

namespace zqv::shim {

namespace feeds_detail {

namespace asio = boost::asio;
using Wake = async::detail::Parked<boost::system::error_code>;

// A waiter list that is woken whole; cancelled waiters leave it.
class Waiters : public std::enable_shared_from_this<Waiters> {
 public:
  template <class Handler>
  void park(std::unique_lock<std::mutex>& lock, Handler&& handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::uint64_t id = queue_.push(Wake(std::forward<Handler>(handler)));
    lock.unlock();
    async::detail::hook_cancellation(slot, shared_from_this(), id);
  }
  void wake_all(std::unique_lock<std::mutex>& lock) {
    auto woken = queue_.take_all();
    lock.unlock();
    for (auto& wake : woken) wake.complete({});
  }
  void cancel_waiter(std::uint64_t id) {
    std::unique_lock lock(*mutex);
    auto wake = queue_.take(id);
    lock.unlock();
    if (wake) wake->complete(asio::error::operation_aborted);
  }

  std::mutex* mutex = nullptr;  // the owner's, which guards the queue

 private:
  async::detail::WaiterQueue<boost::system::error_code> queue_;
};

}  // namespace feeds_detail

// ---- Latest value ----------------------------------------------------------

template <class T>
class LatestReceiver;

// Holds one value; receivers see only the latest. The channel closes when
// the last publisher is gone.
template <class T>
class LatestValue {
 public:
  explicit LatestValue(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  LatestValue(const LatestValue& other) : state_(other.state_) { state_->add_publisher(); }
  LatestValue& operator=(const LatestValue&) = delete;
  ~LatestValue() {
    if (state_) state_->remove_publisher();
  }

  void publish(T value) { state_->publish(std::move(value)); }
  T current() const { return state_->current(); }
  LatestReceiver<T> subscribe() const { return LatestReceiver<T>(state_); }
  // Ends every receiver's wait now, whatever publishers remain: used while
  // the receivers' executors still run, so none is woken after they stop.
  void close() { state_->close(); }

  struct State {
    explicit State(T initial) : value(std::move(initial)), waiters(std::make_shared<feeds_detail::Waiters>()) {
      waiters->mutex = &mutex;
    }
    void publish(T next) {
      std::unique_lock lock(mutex);
      value = std::move(next);
      ++version;
      waiters->wake_all(lock);
    }
    T current() const {
      std::lock_guard lock(mutex);
      return value;
    }
    void close() {
      std::unique_lock lock(mutex);
      closed = true;
      waiters->wake_all(lock);
    }
    void add_publisher() {
      std::lock_guard lock(mutex);
      ++publishers;
    }
    void remove_publisher() {
      std::unique_lock lock(mutex);
      if (--publishers > 0) return;
      closed = true;
      waiters->wake_all(lock);
    }

    mutable std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    std::size_t publishers = 1;
    bool closed = false;
    std::shared_ptr<feeds_detail::Waiters> waiters;
  };

 private:
  std::shared_ptr<State> state_;
};

template <class T>
class LatestReceiver {
 public:
  using State = typename LatestValue<T>::State;
  explicit LatestReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
  }

  // The next value published after the last one this receiver saw; none once
  // every publisher is gone. Several publications between two calls give one.
  async::Task<std::optional<T>> changed() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) {
          seen_ = state_->version;
          co_return state_->value;
        }
        if (state_->closed) co_return std::nullopt;
      }
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
          [this](auto handler) {
            std::unique_lock lock(state_->mutex);
            if (state_->version != seen_ || state_->closed) {
              lock.unlock();
              feeds_detail::Wake(std::move(handler)).complete({});
              return;
            }
            state_->waiters->park(lock, std::move(handler));
          },
          boost::asio::use_awaitable);
    }
  }

  T current() const { return state_->current(); }

 private:
  std::shared_ptr<State> state_;
  std::uint64_t seen_ = 0;
};

// ---- Broadcast -------------------------------------------------------------

template <class T>
class BroadcastReceiver;

// Every subscriber gets every event sent after it subscribed. A subscriber
// that falls `capacity` events behind loses the oldest and is told how many.
template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : capacity_(capacity) {}

  struct Subscriber {
    Subscriber() : waiters(std::make_shared<feeds_detail::Waiters>()) { waiters->mutex = &mutex; }
    std::mutex mutex;
    std::deque<T> items;
    std::uint64_t missed = 0;
    bool closed = false;
    std::shared_ptr<feeds_detail::Waiters> waiters;
  };

  ~Broadcast() { close(); }

  // Ends every subscriber's wait; later sends reach nobody. Closing while
  // the subscribers' executors still run means nothing is woken after they
  // stop (a waiter parked at destruction would be posted to a dead executor).
  void close() {
    std::vector<std::shared_ptr<Subscriber>> live;
    {
      std::lock_guard lock(mutex_);
      for (auto& weak : subscribers_) {
        if (auto subscriber = weak.lock()) live.push_back(std::move(subscriber));
      }
      subscribers_.clear();
    }
    for (auto& subscriber : live) {
      std::unique_lock lock(subscriber->mutex);
      subscriber->closed = true;
      subscriber->waiters->wake_all(lock);
    }
  }

  // Sends to every live subscriber; nobody listening is not an error.
  void send(const T& event) {
    std::vector<std::shared_ptr<Subscriber>> live;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
      for (auto& weak : subscribers_) {
        if (auto subscriber = weak.lock()) live.push_back(std::move(subscriber));
      }
    }
    for (auto& subscriber : live) {
      std::unique_lock lock(subscriber->mutex);
      subscriber->items.push_back(event);
      if (subscriber->items.size() > capacity_) {
        subscriber->items.pop_front();
        ++subscriber->missed;
      }
      subscriber->waiters->wake_all(lock);
    }
  }

  BroadcastReceiver<T> subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
    return BroadcastReceiver<T>(std::move(subscriber));
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Subscriber>> subscribers_;
  std::size_t capacity_;
};

// One received item: the event, or none when the broadcast is gone, and how
// many events were lost before it because the receiver fell behind.
template <class T>
struct Received {
  std::optional<T> event;
  std::uint64_t missed = 0;
};

template <class T>
class BroadcastReceiver {
 public:
  using Subscriber = typename Broadcast<T>::Subscriber;
  explicit BroadcastReceiver(std::shared_ptr<Subscriber> subscriber) : subscriber_(std::move(subscriber)) {}

  async::Task<Received<T>> receive() {
    for (;;) {
      if (auto ready = try_receive()) co_return std::move(*ready);
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
          [this](auto handler) {
            std::unique_lock lock(subscriber_->mutex);
            if (!subscriber_->items.empty() || subscriber_->closed) {
              lock.unlock();
              feeds_detail::Wake(std::move(handler)).complete({});
              return;
            }
            subscriber_->waiters->park(lock, std::move(handler));
          },
          boost::asio::use_awaitable);
    }
  }

  // An item when one is queued (or the broadcast is gone), else none.
  std::optional<Received<T>> try_receive() {
    std::lock_guard lock(subscriber_->mutex);
    Received<T> received;
    received.missed = std::exchange(subscriber_->missed, 0);
    if (!subscriber_->items.empty()) {
      received.event = std::move(subscriber_->items.front());
      subscriber_->items.pop_front();
      return received;
    }
    if (subscriber_->closed) return received;
    subscriber_->missed = received.missed;
    return std::nullopt;
  }

 private:
  std::shared_ptr<Subscriber> subscriber_;
};

}  // namespace zqv::shim
