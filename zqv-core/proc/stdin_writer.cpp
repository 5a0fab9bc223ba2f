/*
 * Callers append to a mutex-guarded queue, and a chain of handlers on the strand, next() to
 * written() and back, writes one item at a time. `busy_` says whether that chain is running:
 * queueing or closing starts it when idle, and it stops once the queue is empty or a write fails.
 * Closing only sets a flag, which the chain acts on after the last item. The handlers share
 * ownership of the state, so the queue drains even after the StdinWriter is gone.
 */
#include "zqv-core/proc/stdin_writer.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "zqv-core/async/oneshot.hpp"

namespace zqv::proc {

namespace detail {

// The pipe is touched only on the strand; the queue and flags under the
// mutex, from any thread.
class WriterState : public std::enable_shared_from_this<WriterState> {
 public:
  // The descriptor is released and wrapped again with the strand as its executor, so completions
  // run there. `strand_` must stay declared before `pipe_`, which is built from it.
  explicit WriterState(Pipe pipe) : strand_(asio::make_strand(pipe.get_executor())), pipe_(strand_, pipe.release()) {}

  using Done = async::OneshotSender<void>;

  // `done`, when given, hears whether the bytes were written.
  bool enqueue(std::string bytes, std::unique_ptr<Done> done) {
    std::unique_lock lock(mutex_);
    if (closing_ || failure_) return false;
    queue_.push_back(Item{std::move(bytes), std::move(done)});
    kick_locked();
    return true;
  }

  void close() {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
    kick_locked();
  }

  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  struct Item {
    std::string bytes;
    std::unique_ptr<Done> done;
  };

  // Call with the mutex held. next() takes the same mutex, so it is posted and never run from
  // here.
  void kick_locked() {
    if (busy_) return;
    busy_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->next(); });
  }

  // On the strand.
  void next() {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) {
      // Cleared under the lock that saw the queue empty: an item queued afterwards finds the chain
      // idle and restarts it.
      busy_ = false;
      bool close_now = closing_ || failure_;
      lock.unlock();
      if (close_now) close_pipe();
      return;
    }
    // A member, because the bytes must stay in place until written() runs.
    current_ = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    asio::async_write(
        pipe_, asio::buffer(current_.bytes),
        [self = shared_from_this()](boost::system::error_code error, std::size_t) { self->written(error); });
  }

  // On the strand.
  void written(boost::system::error_code error) {
    Item item = std::move(current_);
    if (!error) {
      if (item.done) std::move(*item.done).send();
      next();
      return;
    }
    std::deque<Item> abandoned;
    {
      std::lock_guard lock(mutex_);
      failure_ = fmt::format("writing to the child's standard input failed: {}", error.message());
      // `abandoned` outlives the lock, so the senders are dropped with the mutex free and
      // `failure_` already set for write() to report.
      abandoned.swap(queue_);
      busy_ = false;
    }
    close_pipe();
    // Dropping the senders tells every waiting write() that its bytes are lost.
  }

  // May run twice: close() after a failed write starts the chain once more.
  void close_pipe() {
    boost::system::error_code ignored;
    pipe_.close(ignored);
  }

  asio::strand<async::Executor> strand_;
  Pipe pipe_;
  mutable std::mutex mutex_;
  std::deque<Item> queue_;
  Item current_;
  std::optional<std::string> failure_;
  bool closing_ = false;
  bool busy_ = false;
};

}  // namespace detail

StdinWriter::StdinWriter(Pipe pipe) : state_(std::make_shared<detail::WriterState>(std::move(pipe))) {}
StdinWriter::StdinWriter(StdinWriter&&) noexcept = default;

StdinWriter& StdinWriter::operator=(StdinWriter&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

StdinWriter::~StdinWriter() { close(); }

bool StdinWriter::send(std::string bytes) { return state_->enqueue(std::move(bytes), nullptr); }

async::Task<Result<void>> StdinWriter::write(std::string bytes) {
  auto [done, written] = async::make_oneshot<void>();
  // Keeps the state alive across the wait, even if the writer is moved or destroyed meanwhile.
  auto state = state_;
  if (!state->enqueue(std::move(bytes), std::make_unique<detail::WriterState::Done>(std::move(done)))) {
    co_return fail(state->failure().value_or("standard input is closed"));
  }
  Result<void> outcome = co_await written.receive();
  if (!outcome) co_return fail(state->failure().value_or("standard input is closed"));
  co_return ok();
}

void StdinWriter::close() {
  // A moved-from writer has no state left to close.
  if (state_) state_->close();
}

}  // namespace zqv::proc
