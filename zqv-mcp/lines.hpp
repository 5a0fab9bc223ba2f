#pragma once
// Reading a role's input one line at a time from a file descriptor: a line
// ends at "\n" (that byte and a "\r" before it are dropped; the last line may
// lack it), and a line that is not UTF-8 is a read failure. A line longer
// than the limit is not held: it comes out as `LineTooLong`, and reading
// goes on with the next one.

#include <cstddef>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/text/line_splitter.hpp"

namespace zqv::mcp {

// The longest request line a role reads (the shim's limit on a request body).
inline constexpr std::size_t max_line_bytes = 64 * 1024 * 1024;
// For input whose lines have no bound: the gateway's, from the app itself.
inline constexpr std::size_t no_line_limit = std::numeric_limits<std::size_t>::max() / 2;

struct InputEnded {};
struct InputFailed {
  std::string reason;
};
struct LineTooLong {};
using InputItem = std::variant<std::string, InputEnded, InputFailed, LineTooLong>;

// The end of input or a failure: the role reads no further.
inline bool is_last(const InputItem& item) {
  return std::holds_alternative<InputEnded>(item) || std::holds_alternative<InputFailed>(item);
}

class LineReader {
 public:
  explicit LineReader(fs::File in, std::size_t max_line = max_line_bytes) : in_(std::move(in)), splitter_(max_line) {}
  InputItem next();
  // The next item as `next()` gives it, then every whole line already read
  // behind it, without waiting for more: a burst of lines costs one wait.
  std::deque<InputItem> next_batch();

 private:
  void read_more();

  fs::File in_;
  text::LineSplitter splitter_;
  std::deque<InputItem> ready_;   // lines split off and not yet taken
  std::optional<InputItem> end_;  // the end of input or the read failure, once reached
};

}  // namespace zqv::mcp
