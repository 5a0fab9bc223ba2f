#pragma once
// A cancellation tree. A CancelSource cancels; its CancelTokens observe.
// A source made from a token is that token's child: cancelling a parent
// cancels every descendant, never the other way round.
//
//   CancelSource app;                        // the root, cancelled at shutdown
//   CancelSource job(app.token());           // cancelled by app, or on its own
//   co_await until_cancelled(job.token(), work());   // see select.hpp
//
// Cancellation is a one-way latch; there is no reset.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/parked.hpp"

namespace zqv::async {

namespace detail {

class CancelNode : public std::enable_shared_from_this<CancelNode> {
 public:
  bool cancelled() const;
  void cancel();
  void adopt(const std::shared_ptr<CancelNode>& child);

  // 0 when already cancelled (then `fn` has run, inline).
  std::uint64_t add_callback(std::function<void()> fn);
  void remove_callback(std::uint64_t id);

  template <class Handler>
  void start_wait(Handler&& handler) {
    using Waiter = Parked<boost::system::error_code>;
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex_);
    if (cancelled_) {
      lock.unlock();
      Waiter(std::forward<Handler>(handler)).complete({});
      return;
    }
    std::uint64_t id = waiters_.push(Waiter(std::forward<Handler>(handler)));
    hook_cancellation(slot, shared_from_this(), id);
  }
  void cancel_waiter(std::uint64_t id);

 private:
  mutable std::mutex mutex_;
  std::condition_variable callback_done_;
  bool cancelled_ = false;
  std::vector<std::weak_ptr<CancelNode>> children_;
  std::size_t prune_at_ = 16;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t last_callback_ = 0;
  std::uint64_t running_callback_ = 0;
  std::thread::id running_thread_;
  WaiterQueue<boost::system::error_code> waiters_;
};

// Shared by every default token, so that their waiters have a home.
std::shared_ptr<CancelNode> never_cancelled_node();

}  // namespace detail

// Removes its callback on destruction. When the callback is running on
// another thread at that moment, destruction waits for it to return, so a
// callback may safely use what its registration's owner owns.
class [[nodiscard]] CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept
      : node_(std::move(other.node_)), id_(std::exchange(other.id_, 0)) {}
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  ~CancelRegistration() { reset(); }

  void reset();

 private:
  friend class CancelToken;
  CancelRegistration(std::weak_ptr<detail::CancelNode> node, std::uint64_t id) : node_(std::move(node)), id_(id) {}

  std::weak_ptr<detail::CancelNode> node_;
  std::uint64_t id_ = 0;
};

class CancelToken {
 public:
  // A token that is never cancelled.
  CancelToken() = default;

  bool is_cancelled() const { return node_ && node_->cancelled(); }

  // Completes once the token is cancelled (at once if it already is).
  // Signature void(error_code); the error is set only when the wait itself
  // is cancelled. A default token's wait completes only by being cancelled.
  template <class Token = asio::use_awaitable_t<>>
  auto wait(Token&& token = {}) const {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, std::shared_ptr<detail::CancelNode> node) { node->start_wait(std::move(handler)); }, token,
        node_ ? node_ : detail::never_cancelled_node());
  }

  // Runs `fn` once, on the cancelling thread, when the token is cancelled;
  // inline and at once when it already is. `fn` must not block. Use it to
  // reach code that is not a coroutine, e.g. to emit an asio
  // cancellation_signal from the signal's own executor.
  CancelRegistration on_cancel(std::function<void()> fn) const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelNode> node) : node_(std::move(node)) {}

  // Tokens share the node, so a child stays linked to its parent for as long
  // as anyone can still observe it.
  std::shared_ptr<detail::CancelNode> node_;
};

class CancelSource {
 public:
  // A root.
  CancelSource();
  // A child of `parent`: cancelled when the parent is (at once if it already is).
  explicit CancelSource(const CancelToken& parent);

  CancelSource child() const { return CancelSource(token()); }
  CancelToken token() const { return CancelToken(node_); }
  void cancel() const { node_->cancel(); }
  bool is_cancelled() const { return node_->cancelled(); }

 private:
  std::shared_ptr<detail::CancelNode> node_;
};

}  // namespace zqv::async
