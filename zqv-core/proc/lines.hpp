#pragma once
// Line-by-line reading of a child's output with a bound on line length.
// An over-long line never stops the reader: its excess is read and thrown
// away, so a chatty child can't fill the pipe and block, and memory stays
// bounded. What the caller gets for such a line is configurable.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/proc/detail/pipe.hpp"

namespace zqv::proc {

enum class LongLines {
  Cut,   // deliver the line's first max_line bytes
  Fail,  // deliver a failure for that line; reading goes on with the next one
};

struct LineLimits {
  std::size_t max_line = 8 * 1024 * 1024;
  LongLines long_lines = LongLines::Cut;
};

// A line as split from the stream: without its "\n" or "\r\n", and at most
// max_line bytes long.
struct SplitLine {
  std::string text;
  bool too_long = false;
};

// The pure splitting logic: bytes in, lines out.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  void feed(std::string_view bytes, std::vector<SplitLine>& out);
  // At end of stream: the last line when it had no line feed.
  std::optional<SplitLine> finish();

 private:
  SplitLine take_current();

  std::size_t max_line_;
  std::string current_;
  bool overflowed_ = false;
};

class LineReader {
 public:
  explicit LineReader(Pipe pipe, LineLimits limits = {}, std::size_t read_chunk = 8192);

  // The next line; nullopt at end of stream. A failure is a read error
  // (reported once, after the lines read before it; then nullopt), a
  // cancelled read (the reader stays usable) or, with LongLines::Fail, an
  // over-long line (further calls go on with the next line).
  async::Task<Result<std::optional<std::string>>> next();

  Pipe& pipe() { return pipe_; }

 private:
  Pipe pipe_;
  LineLimits limits_;
  LineSplitter splitter_;
  std::vector<char> chunk_;
  std::deque<SplitLine> ready_;
  std::optional<std::string> read_error_;
  bool ended_ = false;
};

}  // namespace zqv::proc
