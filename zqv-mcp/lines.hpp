#pragma once
// Reading a role's input one line at a time from a file descriptor: a line
// ends at "\n" (that byte and a "\r" before it are dropped; the last line may
// lack it), and a line that is not UTF-8 is a read failure.

#include <deque>
#include <string>
#include <variant>

#include "zqv-core/fs/file.hpp"

namespace zqv::mcp {

struct InputEnded {};
struct InputFailed {
  std::string reason;
};
using InputItem = std::variant<std::string, InputEnded, InputFailed>;

class LineReader {
 public:
  explicit LineReader(fs::File in) : in_(std::move(in)) {}
  InputItem next();
  // The next item as `next()` gives it, then every whole line already read
  // behind it, without waiting for more: a burst of lines costs one wait.
  std::deque<InputItem> next_batch();

 private:
  fs::File in_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no "\n"
  bool ended_ = false;
};

}  // namespace zqv::mcp
