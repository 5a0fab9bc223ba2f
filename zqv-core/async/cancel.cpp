/*
 * Cancelling a node flips its latch under the mutex and takes its waiters and children out in the
 * same step, so later arrivals see the latch and are handled at once instead of being stored.
 * Callbacks, waiter completions and child cancels then run in that order with the mutex released.
 * Registrations reach their node through a weak pointer and an id, where 0 means there is nothing
 * to remove.
 */
#include "zqv-core/async/cancel.hpp"

#include <algorithm>

namespace zqv::async {

namespace detail {

bool CancelNode::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void CancelNode::cancel() {
  std::unique_lock lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  auto waiters = waiters_.take_all();
  auto children = std::move(children_);
  children_.clear();

  // Callbacks run one by one without the lock, so a callback may touch this
  // node (register, deregister) without deadlocking.
  running_thread_ = std::this_thread::get_id();
  while (!callbacks_.empty()) {
    auto first = callbacks_.begin();
    running_callback_ = first->first;
    // Moved out and erased before the call, so a removal from here on finds no map entry and
    // relies on running_callback_ instead.
    std::function<void()> fn = std::move(first->second);
    callbacks_.erase(first);
    lock.unlock();
    fn();
    lock.lock();
    running_callback_ = 0;
    callback_done_.notify_all();
  }
  lock.unlock();

  for (auto& waiter : waiters) waiter.complete({});
  for (auto& weak : children) {
    if (auto child = weak.lock()) child->cancel();
  }
}

void CancelNode::adopt(const std::shared_ptr<CancelNode>& child) {
  std::unique_lock lock(mutex_);
  if (cancelled_) {
    lock.unlock();
    child->cancel();
    return;
  }
  // Children that are gone are dropped now and then, so a long-lived parent
  // of many short jobs does not grow without bound.
  if (children_.size() >= prune_at_) {
    std::erase_if(children_, [](const auto& weak) { return weak.expired(); });
    // With 10 live children left the next sweep comes at 20 entries, with 3 left at 16; doubling
    // keeps the sweeps rare as the list grows.
    prune_at_ = std::max<std::size_t>(16, children_.size() * 2);
  }
  children_.push_back(child);
}

std::uint64_t CancelNode::add_callback(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (cancelled_) {
    lock.unlock();
    fn();
    return 0;
  }
  // Ids start at 1, and the map's order makes callbacks run in the order they were added.
  std::uint64_t id = ++last_callback_;
  callbacks_.emplace(id, std::move(fn));
  return id;
}

void CancelNode::remove_callback(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  if (callbacks_.erase(id) > 0) return;
  if (running_thread_ == std::this_thread::get_id()) return;  // called from the callback itself
  // Waits for this one callback, not for those still queued behind it; returns at once if it has
  // already finished.
  callback_done_.wait(lock, [&] { return running_callback_ != id; });
}

void CancelNode::cancel_waiter(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  // Taking the waiter under the lock means that either this or cancel() completes it, not both.
  auto waiter = waiters_.take(id);
  lock.unlock();
  if (waiter) waiter->complete(asio::error::operation_aborted);
}

std::shared_ptr<CancelNode> never_cancelled_node() {
  static const auto node = std::make_shared<CancelNode>();
  return node;
}

}  // namespace detail

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    // The callback held so far is removed first, which can block while it runs on another thread.
    reset();
    node_ = std::move(other.node_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancelRegistration::reset() {
  if (id_ == 0) return;
  if (auto node = node_.lock()) node->remove_callback(id_);
  node_.reset();
  id_ = 0;
}

CancelRegistration CancelToken::on_cancel(std::function<void()> fn) const {
  if (!node_) return {};
  std::uint64_t id = node_->add_callback(std::move(fn));
  if (id == 0) return {};
  return CancelRegistration(node_, id);
}

CancelSource::CancelSource() : node_(std::make_shared<detail::CancelNode>()) {}

CancelSource::CancelSource(const CancelToken& parent) : CancelSource() {
  // The parent keeps only a weak reference, so the child lives through its own sources and tokens.
  // A default token has no node, which leaves this source a root.
  if (parent.node_) parent.node_->adopt(node_);
}

}  // namespace zqv::async
