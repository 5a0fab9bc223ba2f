#pragma once
// The transfers of one client on one io_context: a curl multi handle driven
// through curl's socket interface by the context's own thread, so a request
// and its answer never hop to another thread. Everything in a loop happens
// on that thread (an io_context is run by one thread: the runtime's model);
// other threads reach a loop only through its LoopLink.
//
// Loops belong to a service of their io_context, so a context torn down
// with transfers still running ends them (as cancelled) before its sockets
// and timers go.

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "zqv-core/http/detail/curl_engine.hpp"

namespace zqv::http::detail {

class CurlLoop;

// The cause given to transfers ended by their client's or context's end.
inline constexpr std::string_view kShutDown = "the HTTP client was shut down";

// The way to a loop from anywhere, valid after the loop is gone.
class LoopLink : public std::enable_shared_from_this<LoopLink> {
 public:
  explicit LoopLink(boost::asio::io_context& io) : io_(&io) {}

  // Does `work` on the loop's thread: at once when called there outside a
  // curl call, else posted. `work` gets null, at once, when the loop is
  // already gone (a posted work whose context is torn down is dropped unrun).
  void run(std::function<void(CurlLoop*)> work);
  // Always posted, even from the loop's own thread.
  void post(std::function<void(CurlLoop*)> work);

  // For comparing only: the context may be gone.
  const boost::asio::io_context* context() const { return io_; }
  bool alive() const;

 private:
  friend class CurlLoop;
  mutable std::mutex mutex_;
  CurlLoop* loop_ = nullptr;  // set and cleared on the loop's thread
  boost::asio::io_context* io_;
};

// A new loop on `io`, made on that context's thread; fails when curl can't
// make a multi handle.
Result<std::shared_ptr<LoopLink>> open_loop(boost::asio::io_context& io);

// Ends the loop: its unfinished transfers fail as cancelled ("the HTTP
// client was shut down") and its connections close.
void close_loop(CurlLoop& loop);

// Loop operations, on the loop's thread.
void add_transfer(CurlLoop& loop, std::shared_ptr<Exchange> exchange, TransferPlan plan);
void cancel_transfer(CurlLoop& loop, const Exchange* exchange);
void resume_transfer(CurlLoop& loop, const Exchange* exchange);
// A transfer that rests reads nothing (its peer's bytes wait in the
// system's buffers) until woken, which reads what came at once.
void rest_transfer(CurlLoop& loop, const Exchange* exchange);
void wake_transfer(CurlLoop& loop, const Exchange* exchange);

}  // namespace zqv::http::detail
