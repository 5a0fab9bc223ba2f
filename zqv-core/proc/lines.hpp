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
#include "zqv-core/proc/pipe.hpp"
#include "zqv-core/text/line_splitter.hpp"

namespace zqv::proc {

enum class LongLines {
  Cut,   // deliver the line's first max_line bytes
  Fail,  // deliver a failure for that line; reading goes on with the next one
};

struct LineLimits {
  std::size_t max_line = 8 * 1024 * 1024;
  LongLines long_lines = LongLines::Cut;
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
  text::LineSplitter splitter_;
  std::vector<char> chunk_;
  std::deque<text::SplitLine> ready_;
  std::optional<std::string> read_error_;
  bool ended_ = false;
};

}  // namespace zqv::proc
