#pragma once
// A response body produced piece by piece, and the pipe that lets one task
// write such a body while the server sends it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zqv-core/base/result.hpp"
#include "zqv-core/base/text_parts.hpp"

namespace zqv::http {

namespace detail {
class ChunkQueue;
}

class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece; none at the end; an error ends the body abruptly. The
  // server sends and flushes each piece as soon as it has it, and drops the
  // source when the client goes away.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> next() = 0;
  // The same in parts, sent with one write; lent parts stay valid until the
  // next call. By default the piece `next` gives.
  virtual boost::asio::awaitable<Result<std::optional<TextParts>>> next_parts();
};

// The writing end of a pipe. Closing it (or dropping it) ends the body
// normally after the pieces already written.
class PipeWriter {
 public:
  explicit PipeWriter(std::shared_ptr<detail::ChunkQueue> queue);
  PipeWriter(PipeWriter&&) noexcept = default;
  PipeWriter& operator=(PipeWriter&&) noexcept;
  ~PipeWriter();

  // Waits while the pipe is full; false once the reading end is gone (the
  // client left) or the wait was cancelled.
  boost::asio::awaitable<bool> write(std::string bytes);
  // Completes once the reading end is gone (the client left), at once when
  // this writer is already closed: a task that waits on something else races
  // it to stop then. False when the wait was cancelled.
  boost::asio::awaitable<bool> reader_gone();
  // Ends the body abruptly with an error.
  void fail(Error error);
  void close();

 private:
  std::shared_ptr<detail::ChunkQueue> queue_;
};

struct Pipe {
  PipeWriter writer;
  std::unique_ptr<BodySource> reader;
};

// `limit` bounds the bytes written but not yet sent.
Pipe make_pipe(boost::asio::any_io_executor executor, std::size_t limit = 64 * 1024);

}  // namespace zqv::http
