#pragma once
// Writes to a child's standard input through a queue: send() never blocks
// and may be called from any thread; the bytes go out in order, one write at
// a time, on the writer's own strand. Closing (or destroying the writer)
// lets the queue drain and then closes the pipe, so the child sees the end
// of its input after everything sent before.

#include <memory>
#include <string>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/proc/pipe.hpp"

namespace zqv::proc {

namespace detail {
class WriterState;
}

class StdinWriter {
 public:
  explicit StdinWriter(Pipe pipe);
  StdinWriter(StdinWriter&&) noexcept;
  StdinWriter& operator=(StdinWriter&&) noexcept;
  ~StdinWriter();

  // Queues `bytes`. False once the writer is closed or a write has failed
  // (the child is gone or closed its input); then nothing more is written.
  bool send(std::string bytes);

  // Queues `bytes` and completes once they, and everything queued before,
  // are written.
  async::Task<Result<void>> write(std::string bytes);

  // Closes the pipe once the queue is written. Idempotent.
  void close();

 private:
  std::shared_ptr<detail::WriterState> state_;
};

}  // namespace zqv::proc
