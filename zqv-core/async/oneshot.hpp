#pragma once
// A one-shot channel: one value, sent once, received once.
//
//   auto [tx, rx] = make_oneshot<int>();
//   std::move(tx).send(42);               // false when the receiver is gone
//   Result<int> v = co_await rx.receive(); // fails when tx is dropped unsent
//
// make_oneshot<void>() carries no value: send() takes no argument and the
// receiver gets a Result<void>.
//
// A receive is safe to race, as a channel's is: cancelled, even with the value
// already on the way to it, it leaves the value to be received again.

#include <atomic>
#include <cassert>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/parked.hpp"
#include "zqv-core/base/result.hpp"

namespace zqv::async {

// The failure a receiver sees when its sender was destroyed without sending.
inline constexpr const char* kSenderDropped = "the sender was dropped without a value";

namespace detail {

template <class T>
class OneshotState : public std::enable_shared_from_this<OneshotState<T>> {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Waiter = Parked<boost::system::error_code, Result<T>>;

  bool send(Stored value) {
    std::unique_lock lock(mutex_);
    if (receiver_gone_ || settled_) return false;
    settled_ = true;
    if (!waiters_.empty()) {
      taken_ = true;
      Waiter waiter = waiters_.take_front();
      lock.unlock();
      waiter.complete({}, make_result(std::move(value)));
      return true;
    }
    value_.emplace(std::move(value));
    return true;
  }

  void drop_sender() {
    std::unique_lock lock(mutex_);
    if (settled_) return;
    settled_ = true;
    auto waiters = waiters_.take_all();
    lock.unlock();
    for (auto& waiter : waiters) waiter.complete({}, fail(kSenderDropped));
  }

  void drop_receiver() {
    std::optional<Stored> dropped;
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(value_);
  }

  bool receiver_gone() const {
    std::lock_guard lock(mutex_);
    return receiver_gone_;
  }

  // nullopt while nothing has happened yet.
  std::optional<Result<T>> try_receive() {
    std::lock_guard lock(mutex_);
    return take_locked();
  }

  template <class Handler>
  void start_receive(Handler&& handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    CancelMark mark;
    Waiter waiter =
        receive_waiter<Waiter, Result<T>>(std::forward<Handler>(handler), slot, this->shared_from_this(), mark);
    std::unique_lock lock(mutex_);
    if (auto ready = take_locked()) {
      lock.unlock();
      hook_cancellation(slot, this->shared_from_this(), 0, std::move(mark));  // no queued waiter has id 0
      waiter.complete({}, std::move(*ready));
      return;
    }
    std::uint64_t id = waiters_.push(std::move(waiter));
    hook_cancellation(slot, this->shared_from_this(), id, std::move(mark));
  }

  // The value taken by a receive that was cancelled before it ran: it goes to
  // another waiting receive, or stays to be received.
  bool give_back(Result<T>& received) {
    if (!received) return false;
    std::optional<Stored> back;
    if constexpr (std::is_void_v<T>) {
      back.emplace();
    } else {
      back.emplace(std::move(received).value());
    }
    received = fail("cancelled");
    std::unique_lock lock(mutex_);
    if (receiver_gone_) return true;  // dropped with `back`, after unlocking
    if (waiters_.empty()) {
      value_ = std::move(back);
      taken_ = false;
      return true;
    }
    Waiter waiter = waiters_.take_front();
    lock.unlock();
    waiter.complete({}, make_result(std::move(*back)));
    return true;
  }

  void cancel_waiter(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    auto waiter = waiters_.take(id);
    lock.unlock();
    if (waiter) waiter->complete(asio::error::operation_aborted, fail("cancelled"));
  }

 private:
  static Result<T> make_result(Stored&& value) {
    if constexpr (std::is_void_v<T>) {
      return Result<void>();
    } else {
      return Result<T>(std::move(value));
    }
  }

  std::optional<Result<T>> take_locked() {
    if (taken_) return Result<T>(fail("the value was already received"));
    if (value_) {
      taken_ = true;
      Result<T> result = make_result(std::move(*value_));
      value_.reset();
      return result;
    }
    if (settled_) return Result<T>(fail(kSenderDropped));
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::optional<Stored> value_;
  WaiterQueue<boost::system::error_code, Result<T>> waiters_;
  bool settled_ = false;  // sent, or the sender is gone
  bool taken_ = false;
  bool receiver_gone_ = false;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~OneshotSender() {
    if (state_) state_->drop_sender();
  }

  // Delivers the value; false when the receiver is gone (not an error for
  // callers that don't care whether anyone listens).
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool send(U value) && {
    auto state = std::move(state_);
    return state->send(std::move(value));
  }

  template <class U = T>
    requires std::is_void_v<U>
  bool send() && {
    auto state = std::move(state_);
    return state->send(std::monostate{});
  }

  bool receiver_gone() const { return !state_ || state_->receiver_gone(); }

 private:
  template <class U>
  friend struct Oneshot;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~OneshotReceiver() {
    if (state_) state_->drop_receiver();
  }

  // Completes with the value, or with a failure when the sender was dropped
  // unsent. Signature void(error_code, Result<T>); the error is set only when
  // the wait is cancelled, and a cancelled wait can be started again.
  template <class Token = asio::use_awaitable_t<>>
  auto receive(Token&& token = {}) {
    assert(state_);
    return detail::async_receive<Result<T>>(std::forward<Token>(token), state_);
  }

  // nullopt while the sender has neither sent nor been dropped.
  std::optional<Result<T>> try_receive() { return state_->try_receive(); }

 private:
  template <class U>
  friend struct Oneshot;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
struct Oneshot {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;

  static Oneshot make() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return Oneshot{OneshotSender<T>(state), OneshotReceiver<T>(state)};
  }
};

// auto [tx, rx] = make_oneshot<T>();
template <class T>
Oneshot<T> make_oneshot() {
  return Oneshot<T>::make();
}

}  // namespace zqv::async
