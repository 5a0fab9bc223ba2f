#include "zqv-core/proc/lines.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

namespace zqv::proc {

void LineSplitter::feed(std::string_view bytes, std::vector<SplitLine>& out) {
  while (!bytes.empty()) {
    std::size_t newline = bytes.find('\n');
    std::string_view piece = bytes.substr(0, newline);
    // One byte beyond the limit is kept so that a "\r" ending a line of
    // exactly max_line bytes is still recognised as part of "\r\n".
    if (!overflowed_) {
      std::size_t room = max_line_ + 1 - current_.size();
      if (piece.size() > room) {
        current_.append(piece.substr(0, room));
        overflowed_ = true;
      } else {
        current_.append(piece);
      }
    }
    if (newline == std::string_view::npos) return;
    out.push_back(take_current());
    bytes.remove_prefix(newline + 1);
  }
}

std::optional<SplitLine> LineSplitter::finish() {
  if (current_.empty() && !overflowed_) return std::nullopt;
  return take_current();
}

SplitLine LineSplitter::take_current() {
  SplitLine line;
  if (!overflowed_ && !current_.empty() && current_.back() == '\r') current_.pop_back();
  line.too_long = overflowed_ || current_.size() > max_line_;
  if (current_.size() > max_line_) current_.resize(max_line_);
  line.text = std::move(current_);
  current_.clear();
  overflowed_ = false;
  return line;
}

LineReader::LineReader(Pipe pipe, LineLimits limits, std::size_t read_chunk)
    : pipe_(std::move(pipe)),
      limits_(limits),
      splitter_(limits.max_line),
      chunk_(std::max<std::size_t>(read_chunk, 1)) {}

async::Task<Result<std::optional<std::string>>> LineReader::next() {
  std::vector<SplitLine> split;
  while (ready_.empty() && !ended_) {
    auto [error, n] = co_await pipe_.async_read_some(asio::buffer(chunk_), asio::as_tuple(asio::use_awaitable));
    splitter_.feed(std::string_view(chunk_.data(), n), split);
    for (auto& line : split) ready_.push_back(std::move(line));
    split.clear();
    if (!error) continue;
    // A cancelled read has consumed nothing, so the reader stays usable.
    if (error == asio::error::operation_aborted) co_return fail("reading lines was cancelled");
    ended_ = true;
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
  SplitLine line = std::move(ready_.front());
  ready_.pop_front();
  if (line.too_long && limits_.long_lines == LongLines::Fail) {
    co_return fail(fmt::format("line longer than {} bytes", limits_.max_line));
  }
  co_return std::optional<std::string>(std::move(line.text));
}

}  // namespace zqv::proc
