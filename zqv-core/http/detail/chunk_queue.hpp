#pragma once
// The bytes of one body travelling from a producer to one reading coroutine,
// bounded: once `limit` bytes wait unread the producer is held back, so a
// slow reader never makes memory grow without bound. The producer is either
// a coroutine (push) or a thread that can pause its source (offer plus the
// space callback).

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/doorbell.hpp"

namespace zqv::http::detail {

class ChunkQueue {
 public:
  enum class Offer { accepted, full, reader_gone };

  // The most a pop joins: about what one read from the network brings,
  // enough to spare a reader many wake-ups for small pieces, small enough
  // that the first bytes don't wait long for the work on the rest.
  static constexpr std::size_t default_joined_limit = 16 * 1024;

  ChunkQueue(boost::asio::any_io_executor executor, std::size_t limit, std::size_t joined_limit = default_joined_limit);

  // Producer side.
  // Copies the bytes in unless the queue is full. After `full` the space
  // callback runs (on the reader's thread) once half the queue has drained.
  Offer offer(std::string_view bytes);
  void on_space(std::function<void()> callback);
  // Waits for room; false once the reader is gone or the wait was cancelled.
  boost::asio::awaitable<bool> push(std::string bytes);
  void finish();
  void fail(Error error);

  // Reader side.
  // The chunks queued so far joined into one piece (up to the joined limit);
  // none at the end; the producer's error after the last byte; a
  // "cancelled" error when the wait was cancelled.
  boost::asio::awaitable<Result<std::optional<std::string>>> pop();
  // Whether a pop would not wait: bytes are queued, or the producer
  // finished or failed.
  bool ready();
  // The reader stops: queued bytes are dropped and writers learn it.
  void close_reader();
  // Waits until the reader has stopped; false when the wait was cancelled.
  boost::asio::awaitable<bool> reader_closed();

 private:
  std::mutex mutex_;
  std::deque<std::string> chunks_;
  std::size_t bytes_ = 0;
  const std::size_t limit_;
  const std::size_t joined_limit_;
  bool finished_ = false;
  std::optional<Error> error_;
  bool reader_gone_ = false;
  bool producer_held_ = false;  // an offer was refused and awaits the callback
  std::function<void()> on_space_;
  Doorbell readable_;
  Doorbell writable_;
  Doorbell closed_;  // rung when the reader stops, for reader_closed()
};

}  // namespace zqv::http::detail
