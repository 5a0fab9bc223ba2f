/*
 * Joins a writing task and a reading task through one shared detail::ChunkQueue: the writer pushes
 * strings, the reader pops them, and each end's destructor tells the queue that this end is gone.
 * Both ends own the queue, so they may be dropped in either order. A writer that was closed,
 * failed or moved from holds no queue, and its methods test for that first.
 */
#include "zqv-core/http/body_stream.hpp"

#include "zqv-core/http/detail/chunk_queue.hpp"

namespace zqv::http {
namespace {

class PipeReader final : public BodySource {
 public:
  explicit PipeReader(std::shared_ptr<detail::ChunkQueue> queue) : queue_(std::move(queue)) {}
  ~PipeReader() override { queue_->close_reader(); }

  boost::asio::awaitable<Result<std::optional<std::string>>> next() override { return queue_->pop(); }

 private:
  std::shared_ptr<detail::ChunkQueue> queue_;
};

}  // namespace

boost::asio::awaitable<Result<std::optional<TextParts>>> BodySource::next_parts() {
  auto piece = co_await next();
  if (!piece) co_return fail(std::move(piece).error());
  if (!*piece) co_return std::optional<TextParts>();
  co_return std::optional<TextParts>(TextParts(std::move(**piece)));
}

PipeWriter::PipeWriter(std::shared_ptr<detail::ChunkQueue> queue) : queue_(std::move(queue)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    // The pipe held until now has to be ended first, or its reader would wait for an end that
    // never comes. The self check above keeps a self-move from closing the writer's own pipe.
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

PipeWriter::~PipeWriter() { close(); }

boost::asio::awaitable<bool> PipeWriter::write(std::string bytes) {
  if (!queue_) co_return false;
  co_return co_await queue_->push(std::move(bytes));
}

boost::asio::awaitable<bool> PipeWriter::reader_gone() {
  if (!queue_) co_return true;
  // Held for the wait: closing this writer meanwhile leaves the queue alive.
  std::shared_ptr<detail::ChunkQueue> queue = queue_;
  co_return co_await queue->reader_closed();
}

void PipeWriter::fail(Error error) {
  if (!queue_) return;
  queue_->fail(std::move(error));
  // Letting go of the queue here keeps the destructor's close() from also marking the failed body
  // as finished.
  queue_.reset();
}

void PipeWriter::close() {
  if (!queue_) return;
  queue_->finish();
  queue_.reset();
}

Pipe make_pipe(boost::asio::any_io_executor executor, std::size_t limit) {
  auto queue = std::make_shared<detail::ChunkQueue>(std::move(executor), limit);
  return Pipe{PipeWriter(queue), std::make_unique<PipeReader>(queue)};
}

}  // namespace zqv::http
