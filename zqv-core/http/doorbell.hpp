#pragma once
// A wake-up signal between threads: ring() from anywhere, wait() from one
// coroutine at a time. A ring with nobody waiting is kept for the next wait,
// so a waiter that checks its condition under a lock and then waits cannot
// miss a change; waiters therefore loop on their condition.
//
// The waiter is parked here rather than in an Asio channel: a channel torn
// down with its io_context cannot be rung afterwards, and a ring can come
// from a destructor running during that very teardown.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zqv::http::detail {

class Doorbell {
 public:
  explicit Doorbell(boost::asio::any_io_executor executor);
  ~Doorbell();

  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  void ring();
  // False when the wait was cancelled. The waiter resumes on its own
  // executor, never inside ring().
  boost::asio::awaitable<bool> wait();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zqv::http::detail
