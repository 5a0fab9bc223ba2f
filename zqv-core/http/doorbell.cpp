#include "zqv-core/http/doorbell.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zqv::http::detail {

namespace asio = boost::asio;

struct Doorbell::State : std::enable_shared_from_this<Doorbell::State> {
  struct Parked {
    asio::any_completion_handler<void(bool)> handler;
    // The waiter's executor, counting as outstanding work so that its
    // context keeps running while the waiter is parked.
    asio::any_io_executor executor;
  };

  explicit State(asio::any_io_executor fallback_executor) : fallback(std::move(fallback_executor)) {}

  const asio::any_io_executor fallback;
  std::mutex mutex;
  bool rung = false;
  std::optional<Parked> parked;

  template <class Handler>
  void start(Handler handler) {
    asio::any_io_executor executor =
        asio::prefer(asio::get_associated_executor(handler, fallback), asio::execution::outstanding_work.tracked);
    Parked waiter{std::move(handler), std::move(executor)};
    std::unique_lock lock(mutex);
    if (rung) {
      rung = false;
      lock.unlock();
      deliver(std::move(waiter), true);
      return;
    }
    // The erased handler forwards cancellation through a slot of its own.
    auto slot = waiter.handler.get_cancellation_slot();
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this()](asio::cancellation_type) {
        if (auto self = weak.lock()) self->release(false);
      });
    }
    parked.emplace(std::move(waiter));
  }

  void ring() {
    std::optional<Parked> taken;
    {
      std::lock_guard lock(mutex);
      if (parked) taken.swap(parked);
      else rung = true;
    }
    if (taken) deliver(std::move(*taken), true);
  }

  // Completes a parked wait, if there is one, with `value`.
  void release(bool value) {
    std::optional<Parked> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(parked);
    }
    if (taken) deliver(std::move(*taken), value);
  }

  // Always through post: resuming the waiter inline could nest one
  // coroutine inside another's ring() without bound.
  static void deliver(Parked parked, bool value) {
    asio::post(parked.executor, [handler = std::move(parked.handler), value]() mutable { std::move(handler)(value); });
  }
};

Doorbell::Doorbell(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

Doorbell::~Doorbell() = default;

void Doorbell::ring() { state_->ring(); }

asio::awaitable<bool> Doorbell::wait() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      [state = state_](auto handler) { state->start(std::move(handler)); }, asio::use_awaitable);
}

}  // namespace zqv::http::detail
