#pragma once
// Building blocks for our own awaitable primitives (channels, one-shots,
// semaphores, cancellation): a parked completion handler, the hook that lets
// asio's per-operation cancellation remove it again, and the handler that
// gives back what a cancellation caught on its way to the waiter.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>

#include "zqv-core/async/asio.hpp"

namespace zqv::async::detail {

// A completion handler of signature void(Args...) waiting in some queue. It is
// type-erased so one queue holds handlers of any type, and it keeps outstanding
// work on the handler's executor, as asio's own operations do, so that an
// io_context with a parked coroutine does not run out of work.
// GCC 12 takes the move of a disengaged std::optional<std::string> through
// these calls for a read of uninitialised memory in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <class... Args>
class Parked {
 public:
  Parked() = default;

  template <class Handler>
  explicit Parked(Handler&& handler)
      : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

  explicit operator bool() const { return impl_ != nullptr; }

  // Resumes the waiter with `args`. Always posted to the handler's executor,
  // never run inline, so completing never re-enters the caller (who may hold
  // locks or be on a foreign thread).
  void complete(Args... args) {
    auto impl = std::move(impl_);
    impl->complete(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void complete(Args... args) = 0;
  };

  template <class Handler>
  struct Impl final : Base {
    explicit Impl(Handler&& h)
        : handler(std::move(h)),
          work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)) {}

    void complete(Args... args) override {
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, [h = std::move(handler), a = std::make_tuple(std::move(args)...)]() mutable {
        std::apply(std::move(h), std::move(a));
      });
    }

    Handler handler;
    std::decay_t<decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                       asio::execution::outstanding_work.tracked))>
        work;
  };

  std::unique_ptr<Base> impl_;
};

#pragma GCC diagnostic pop

// Set once a waiter's cancellation came, also when it came after the waiter
// had been taken out of its queue to be completed.
using CancelMark = std::shared_ptr<std::atomic<bool>>;

// Hooks asio's per-operation cancellation (as used by `||`, timeouts and
// cancellable tasks) to a waiter: on any cancellation type `mark` (if any) is
// set and the owner's `cancel_waiter(id)` runs. The hook holds the owner
// weakly and names the waiter by id, so a hook that fires after the waiter
// was already completed, or after the owner is gone, does nothing more. Take
// the slot from the handler before the handler is moved into its Parked.
template <class Owner>
void hook_cancellation(asio::cancellation_slot slot, const std::shared_ptr<Owner>& owner, std::uint64_t id,
                       CancelMark mark = nullptr) {
  if (!slot.is_connected()) return;
  slot.assign([weak = std::weak_ptr<Owner>(owner), id, mark = std::move(mark)](asio::cancellation_type type) {
    if (type == asio::cancellation_type::none) return;
    if (mark) mark->store(true);
    if (auto strong = weak.lock()) strong->cancel_waiter(id);
  });
}

// The handler of a receive that hands its value back when cancelled on the
// way: once a waiter is completed its cancellation can no longer take it out
// of the queue, but it may still come before the completion runs (the other
// side of a race finished first in the same turn of the loop). Then
// `owner->give_back(value)` may take the value back, leaving in `value` what
// a cancelled receive completes with, and the receive reports the
// cancellation instead: so no race drops what a channel gave.
template <class Handler, class Owner, class Value>
class GiveBackIfCancelled {
 public:
  using executor_type = asio::associated_executor_t<Handler>;

  GiveBackIfCancelled(Handler handler, std::shared_ptr<Owner> owner, CancelMark mark)
      : handler_(std::move(handler)), owner_(std::move(owner)), mark_(std::move(mark)) {}

  executor_type get_executor() const noexcept { return asio::get_associated_executor(handler_); }

  void operator()(boost::system::error_code error, Value value) {
    if (!error && mark_->load() && owner_->give_back(value)) error = asio::error::operation_aborted;
    std::move(handler_)(error, std::move(value));
  }

 private:
  Handler handler_;
  std::shared_ptr<Owner> owner_;
  CancelMark mark_;
};

// The waiter of a receive (or an acquire) with `handler`: when the handler
// can be cancelled, one that gives back what a cancellation caught on its way
// (GiveBackIfCancelled), with `mark` made for the cancellation's hook; else
// the handler as it is, since nothing can cancel it, which spares each such
// receive two allocations.
template <class Waiter, class Value, class Owner, class Handler>
Waiter receive_waiter(Handler&& handler, const asio::cancellation_slot& slot, std::shared_ptr<Owner> owner,
                      CancelMark& mark) {
  if (!slot.is_connected()) return Waiter(std::forward<Handler>(handler));
  mark = std::make_shared<std::atomic<bool>>(false);
  return Waiter(
      GiveBackIfCancelled<std::decay_t<Handler>, Owner, Value>(std::forward<Handler>(handler), std::move(owner), mark));
}

// The receive operation of a channel-like state: completes with a `Value`
// through `state->start_receive`, which either answers at once or parks the
// handler. Signature void(error_code, Value).
template <class Value, class Token, class State>
auto async_receive(Token&& token, std::shared_ptr<State> state) {
  return asio::async_initiate<Token, void(boost::system::error_code, Value)>(
      [](auto handler, std::shared_ptr<State> s) { s->start_receive(std::move(handler)); }, token, std::move(state));
}

// Parked waiters in arrival order, each with an id for cancellation. Not
// synchronised: the owner guards it with its own mutex and completes the
// waiters it takes out only after unlocking.
template <class... Args>
class WaiterQueue {
 public:
  std::uint64_t push(Parked<Args...> parked) {
    std::uint64_t id = ++last_id_;
    waiters_.push_back(Entry{id, std::move(parked)});
    return id;
  }

  bool empty() const { return waiters_.empty(); }
  std::size_t size() const { return waiters_.size(); }

  Parked<Args...> take_front() {
    Parked<Args...> parked = std::move(waiters_.front().parked);
    waiters_.pop_front();
    return parked;
  }

  // The waiter with `id`, if it is still waiting.
  std::optional<Parked<Args...>> take(std::uint64_t id) {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id != id) continue;
      Parked<Args...> parked = std::move(it->parked);
      waiters_.erase(it);
      return parked;
    }
    return std::nullopt;
  }

  std::list<Parked<Args...>> take_all() {
    std::list<Parked<Args...>> all;
    for (auto& entry : waiters_) all.push_back(std::move(entry.parked));
    waiters_.clear();
    return all;
  }

 private:
  struct Entry {
    std::uint64_t id;
    Parked<Args...> parked;
  };
  std::list<Entry> waiters_;
  std::uint64_t last_id_ = 0;
};

}  // namespace zqv::async::detail
