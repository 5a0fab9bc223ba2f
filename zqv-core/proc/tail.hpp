#pragma once
// The last N bytes of a stream (a child's standard error, typically), kept
// while the stream is drained so that memory stays bounded however much the
// child writes.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/proc/pipe.hpp"

namespace zqv::proc {

inline constexpr std::size_t kDefaultTailBytes = 4096;

class TailBuffer {
 public:
  explicit TailBuffer(std::size_t limit = kDefaultTailBytes) : limit_(limit) {}

  void append(std::string_view bytes);
  // The kept bytes, raw: the cut may fall inside a UTF-8 sequence.
  const std::string& bytes() const { return bytes_; }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::string bytes_;
};

// Reads `pipe` until end of stream or a read error, handing each chunk (at
// most 4096 bytes) to `on_chunk` when given, and returns the last `limit`
// bytes.
async::Task<std::string> drain_tail(Pipe pipe, std::size_t limit = kDefaultTailBytes,
                                    std::function<void(std::string_view)> on_chunk = {});

}  // namespace zqv::proc
