/*
 * Drains a pipe chunk by chunk into a buffer that is cut back to its last `limit_` bytes on each
 * append.
 */
#include "zqv-core/proc/tail.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>

namespace zqv::proc {

void TailBuffer::append(std::string_view bytes) {
  // This piece alone fills the limit, so earlier bytes go: with limit 4, "abcdef" leaves "cdef".
  if (bytes.size() >= limit_) {
    bytes_.assign(bytes.substr(bytes.size() - limit_));
    return;
  }
  bytes_.append(bytes);
  // With limit 4, "abc" then "de" leaves "bcde".
  if (bytes_.size() > limit_) bytes_.erase(0, bytes_.size() - limit_);
}

async::Task<std::string> drain_tail(Pipe pipe, std::size_t limit, std::function<void(std::string_view)> on_chunk) {
  TailBuffer tail(limit);
  std::array<char, 4096> chunk;
  for (;;) {
    auto [error, n] = co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      std::string_view piece(chunk.data(), n);
      if (on_chunk) on_chunk(piece);
      tail.append(piece);
    }
    if (error) break;
  }
  co_return tail.bytes();
}

}  // namespace zqv::proc
