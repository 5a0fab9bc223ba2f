#pragma once
// A bounded multi-producer channel: at most `capacity` items wait in it, and
// a sender that finds it full waits (as a coroutine) until the receiver takes
// one. Built from the unbounded channel and a fair semaphore: every queued
// item holds one permit, given back when the receiver takes it.
//
//   auto [tx, rx] = make_bounded_channel<Line>(256);
//   bool taken = co_await tx.send(line);           // false once the receiver is gone
//   while (auto item = co_await rx.receive()) ...  // nullopt once closed and drained
//
// The channel closes for the receiver when the last sender is gone and the
// queue is drained. Destroying the receiver drops what is queued and wakes
// every waiting sender, whose send then reports false.

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "zqv-core/async/channel.hpp"
#include "zqv-core/async/semaphore.hpp"

namespace zqv::async {

template <class T>
class BoundedSender {
 public:
  // Waits for room, then queues `value`; false (the value dropped) when the
  // receiver is gone.
  Task<bool> send(T value) const {
    Permit permit = co_await room_->acquire();
    if (sender_.is_closed()) co_return false;
    co_return sender_.send(Item{std::move(value), std::move(permit)});
  }

  bool is_closed() const { return sender_.is_closed(); }

 private:
  template <class U>
  friend struct BoundedChannel;
  struct Item {
    T value;
    Permit permit;
  };
  BoundedSender(Sender<Item> sender, std::shared_ptr<Semaphore> room)
      : sender_(std::move(sender)), room_(std::move(room)) {}

  Sender<Item> sender_;
  std::shared_ptr<Semaphore> room_;
  template <class U>
  friend class BoundedReceiver;
};

template <class T>
class BoundedReceiver {
 public:
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&&) noexcept = default;
  BoundedReceiver(const BoundedReceiver&) = delete;
  ~BoundedReceiver() {
    if (!room_) return;
    receiver_.close();
    // Waiting senders wake, find the queue closed and give their value back.
    room_->add_permits(std::numeric_limits<std::size_t>::max() / 4);
    // The queued items (and their permits) go when the receiver goes.
  }

  // The next item, or nullopt once every sender is gone and the queue is drained.
  Task<std::optional<T>> receive() {
    auto item = co_await receiver_.receive();
    if (!item) co_return std::nullopt;
    co_return std::optional<T>(std::move(item->value));  // the permit goes back here
  }

  // The next item if one is queued now, without waiting (nullopt also once
  // closed: `receive` tells the two apart).
  std::optional<T> try_receive() {
    auto item = receiver_.try_receive();
    if (!item) return std::nullopt;
    return std::optional<T>(std::move(item->value));
  }
  std::size_t queued() const { return receiver_.queued(); }

 private:
  template <class U>
  friend struct BoundedChannel;
  using Item = typename BoundedSender<T>::Item;
  BoundedReceiver(Receiver<Item> receiver, std::shared_ptr<Semaphore> room)
      : receiver_(std::move(receiver)), room_(std::move(room)) {}

  Receiver<Item> receiver_;
  std::shared_ptr<Semaphore> room_;
};

template <class T>
struct BoundedChannel {
  BoundedSender<T> sender;
  BoundedReceiver<T> receiver;

  static BoundedChannel make(std::size_t capacity) {
    auto room = std::make_shared<Semaphore>(capacity);
    auto channel = make_channel<typename BoundedSender<T>::Item>();
    return BoundedChannel{BoundedSender<T>(std::move(channel.sender), room),
                          BoundedReceiver<T>(std::move(channel.receiver), room)};
  }
};

template <class T>
BoundedChannel<T> make_bounded_channel(std::size_t capacity) {
  return BoundedChannel<T>::make(capacity);
}

}  // namespace zqv::async
