/*
 * A queue of body pieces bounded in bytes, with its state under one mutex and bells that wake
 * waiting coroutines after the lock is released. A producer either waits for room in push(), or is
 * turned away by offer() and called back through on_space_ once pop() has made enough room.
 * Waiters look at the state again after each ring, so a ring is only a hint.
 */
#include "zqv-core/http/detail/chunk_queue.hpp"

#include "zqv-core/http/errors.hpp"

namespace zqv::http::detail {

ChunkQueue::ChunkQueue(boost::asio::any_io_executor executor, std::size_t limit, std::size_t joined_limit)
    : limit_(limit == 0 ? 1 : limit),
      joined_limit_(joined_limit),
      readable_(executor),
      writable_(executor),
      closed_(executor) {}

ChunkQueue::Offer ChunkQueue::offer(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    if (reader_gone_) return Offer::reader_gone;
    if (bytes.empty()) return Offer::accepted;
    // The test ignores the new piece's size, so one larger than the limit still gets through: with
    // a limit of 10 and 9 bytes queued, a piece of 50 is accepted and the next one is refused.
    if (bytes_ >= limit_) {
      producer_held_ = true;
      return Offer::full;
    }
    chunks_.emplace_back(bytes);
    bytes_ += bytes.size();
  }
  readable_.ring();
  return Offer::accepted;
}

void ChunkQueue::on_space(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_space_ = std::move(callback);
}

boost::asio::awaitable<bool> ChunkQueue::push(std::string bytes) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (reader_gone_) co_return false;
      if (bytes.empty()) co_return true;
      if (bytes_ < limit_) {
        // Counted before the move, which leaves the size of `bytes` unspecified.
        bytes_ += bytes.size();
        chunks_.push_back(std::move(bytes));
        break;
      }
    }
    if (!co_await writable_.wait()) co_return false;
  }
  readable_.ring();
  co_return true;
}

void ChunkQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  readable_.ring();
}

void ChunkQueue::fail(Error error) {
  {
    std::lock_guard lock(mutex_);
    // The first ending stands: an error after finish(), or after another error, is dropped.
    if (finished_ || error_) return;
    error_ = std::move(error);
  }
  readable_.ring();
}

boost::asio::awaitable<Result<std::optional<std::string>>> ChunkQueue::pop() {
  for (;;) {
    std::function<void()> wake_producer;
    {
      std::unique_lock lock(mutex_);
      if (!chunks_.empty()) {
        // What is queued goes out joined (up to a limit): a reader that fell
        // behind catches up in fewer wake-ups. The room is taken once, as
        // growing the piece step by step would copy it again and again.
        std::size_t joined = 1;
        // With joined_limit_ 10 and pieces of 4, 5 and 3 bytes, the first two go out as 9 and the
        // third stays. The front piece goes whole even when it alone is over the limit.
        std::size_t size = chunks_.front().size();
        while (joined < chunks_.size() && size + chunks_[joined].size() <= joined_limit_)
          size += chunks_[joined++].size();
        std::string chunk = std::move(chunks_.front());
        chunks_.pop_front();
        if (joined > 1) {
          chunk.reserve(size);
          for (; joined > 1; --joined) {
            chunk += chunks_.front();
            chunks_.pop_front();
          }
        }
        bytes_ -= chunk.size();
        // Waiting until the queue is half empty spares a held producer from being woken for each
        // small piece: with a limit of 100, a drop to 70 calls nobody, a drop to 50 calls once.
        if (producer_held_ && bytes_ <= limit_ / 2) {
          producer_held_ = false;
          wake_producer = on_space_;
        }
        lock.unlock();
        writable_.ring();
        // Called without the lock, since the callback may lead back into this queue.
        if (wake_producer) wake_producer();
        co_return std::optional<std::string>(std::move(chunk));
      }
      // Looked at only once the queue is empty, so pieces written before the ending are still
      // delivered. The error is copied and stays for later calls.
      if (error_) co_return zqv::fail(*error_);
      if (finished_) co_return std::optional<std::string>();
    }
    if (!co_await readable_.wait()) co_return zqv::fail(make_error(messages::cancelled));
  }
}

bool ChunkQueue::ready() {
  std::lock_guard lock(mutex_);
  return !chunks_.empty() || finished_ || error_;
}

void ChunkQueue::close_reader() {
  {
    std::lock_guard lock(mutex_);
    reader_gone_ = true;
    chunks_.clear();
    bytes_ = 0;
  }
  writable_.ring();
  closed_.ring();
}

boost::asio::awaitable<bool> ChunkQueue::reader_closed() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (reader_gone_) co_return true;
    }
    if (!co_await closed_.wait()) co_return false;
  }
}

}  // namespace zqv::http::detail
