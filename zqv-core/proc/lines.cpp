/*
 * Feeds chunks from the pipe to the splitter and hands out the finished lines from a queue, one
 * per call. The pipe is read only while that queue is empty, so a chunk holding several lines
 * serves several calls.
 */
#include "zqv-core/proc/lines.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

namespace zqv::proc {

// The chunk holds at least one byte: a read into an empty buffer completes at once with nothing,
// and next() would spin.
LineReader::LineReader(Pipe pipe, LineLimits limits, std::size_t read_chunk)
    : pipe_(std::move(pipe)),
      limits_(limits),
      splitter_(limits.max_line),
      chunk_(std::max<std::size_t>(read_chunk, 1)) {}

async::Task<Result<std::optional<std::string>>> LineReader::next() {
  std::vector<text::SplitLine> split;
  while (ready_.empty() && !ended_) {
    auto [error, n] = co_await pipe_.async_read_some(asio::buffer(chunk_), asio::as_tuple(asio::use_awaitable));
    // Fed before the error is looked at, so bytes that arrive together with an error still count.
    splitter_.feed(std::string_view(chunk_.data(), n), split);
    for (auto& line : split) ready_.push_back(std::move(line));
    split.clear();
    if (!error) continue;
    // A cancelled read has consumed nothing, so the reader stays usable.
    if (error == asio::error::operation_aborted) co_return fail("reading lines was cancelled");
    ended_ = true;
    // Text after the last newline is delivered as a line too.
    if (auto last = splitter_.finish()) ready_.push_back(std::move(*last));
    if (error != asio::error::eof) {
      read_error_ = fmt::format("reading from the child failed: {}", error.message());
    }
  }
  if (ready_.empty()) {
    // Lines read before an error are delivered first; the error comes once.
    if (read_error_) co_return fail(*std::exchange(read_error_, std::nullopt));
    co_return std::optional<std::string>();
  }
  text::SplitLine line = std::move(ready_.front());
  ready_.pop_front();
  // The line has already left the queue, so the next call moves on.
  if (line.too_long && limits_.long_lines == LongLines::Fail) {
    co_return fail(fmt::format("line longer than {} bytes", limits_.max_line));
  }
  co_return std::optional<std::string>(std::move(line.text));
}

}  // namespace zqv::proc
