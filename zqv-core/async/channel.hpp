#pragma once
// An unbounded multi-producer channel. Sending never blocks (and never
// suspends), so any thread can feed a coroutine; receiving is an asio async
// operation, so it can be awaited, raced with `||` and cancelled.
//
//   auto [tx, rx] = make_channel<std::string>();
//   tx.send("line");                              // from any thread
//   while (auto item = co_await rx.receive()) ... // nullopt once closed and drained
//
// The channel closes when the last Sender is gone, when either side calls
// close(), or when the Receiver is destroyed (then queued items are dropped
// and send() reports false).
//
// A receive is safe to race: cancelled, it takes no item. One cancelled when
// its item was already on the way to it puts the item back at the head of the
// queue and reports the cancellation.

#include <atomic>
#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/parked.hpp"

namespace zqv::async {

namespace detail {

template <class T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
 public:
  using Waiter = Parked<boost::system::error_code, std::optional<T>>;

  bool send(T value) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    if (waiters_.empty()) {
      items_.push_back(std::move(value));
      return true;
    }
    Waiter waiter = waiters_.take_front();
    lock.unlock();
    waiter.complete({}, std::optional<T>(std::move(value)));
    return true;
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  template <class Handler>
  void start_receive(Handler&& handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    CancelMark mark;
    Waiter waiter =
        receive_waiter<Waiter, std::optional<T>>(std::forward<Handler>(handler), slot, this->shared_from_this(), mark);
    std::unique_lock lock(mutex_);
    if (!items_.empty() || closed_) {
      std::optional<T> item = pop_locked();
      lock.unlock();
      hook_cancellation(slot, this->shared_from_this(), 0, std::move(mark));  // no queued waiter has id 0
      waiter.complete({}, std::move(item));
      return;
    }
    std::uint64_t id = waiters_.push(std::move(waiter));
    hook_cancellation(slot, this->shared_from_this(), id, std::move(mark));
  }

  // An item taken by a receive that was cancelled before it ran: it goes to
  // the next waiting receive, or back to the head of the queue.
  bool give_back(std::optional<T>& item) {
    if (!item) return false;
    std::optional<T> back = std::exchange(item, std::nullopt);
    std::unique_lock lock(mutex_);
    if (receiver_gone_) return true;  // dropped with `back`, after unlocking
    if (waiters_.empty()) {
      items_.push_front(std::move(*back));
      return true;
    }
    Waiter waiter = waiters_.take_front();
    lock.unlock();
    waiter.complete({}, std::move(back));
    return true;
  }

  void cancel_waiter(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    auto waiter = waiters_.take(id);
    lock.unlock();
    if (waiter) waiter->complete(asio::error::operation_aborted, std::nullopt);
  }

  // Queued items stay receivable; waiters (there are none while items are
  // queued) learn that nothing more will come.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    auto waiters = waiters_.take_all();
    lock.unlock();
    for (auto& waiter : waiters) waiter.complete({}, std::nullopt);
  }

  void close_and_discard() {
    close();
    std::deque<T> dropped;
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(items_);  // destroyed after unlocking, in case an item's destructor sends
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void remove_sender() {
    std::unique_lock lock(mutex_);
    bool last = --senders_ == 0;
    lock.unlock();
    if (last) close();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  mutable std::mutex mutex_;
  std::deque<T> items_;
  WaiterQueue<boost::system::error_code, std::optional<T>> waiters_;
  std::size_t senders_ = 0;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (state_) state_->remove_sender();
  }

  // Queues `value`; false (and the value is dropped) once the channel is closed.
  bool send(T value) const { return state_->send(std::move(value)); }
  void close() const { state_->close(); }
  bool is_closed() const { return state_->closed(); }

 private:
  template <class U>
  friend struct Channel;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { state_->add_sender(); }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (state_) state_->close_and_discard();
  }

  // Completes with the next item, or with nullopt once the channel is closed
  // and empty. Signature void(error_code, std::optional<T>); the error is set
  // only when the wait is cancelled.
  template <class Token = asio::use_awaitable_t<>>
  auto receive(Token&& token = {}) {
    assert(state_);
    return detail::async_receive<std::optional<T>>(std::forward<Token>(token), state_);
  }

  std::optional<T> try_receive() { return state_->try_receive(); }

  // Refuses further sends; what is queued can still be received.
  void close() { state_->close(); }
  bool is_closed() const { return state_->closed(); }
  std::size_t queued() const { return state_->size(); }

 private:
  template <class U>
  friend struct Channel;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;

  static Channel make() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return Channel{Sender<T>(state), Receiver<T>(state)};
  }
};

// auto [tx, rx] = make_channel<T>();
template <class T>
Channel<T> make_channel() {
  return Channel<T>::make();
}

}  // namespace zqv::async
