#pragma once
// Cutting a byte stream into lines with a bound on their length, the pure
// part of every line reader: bytes in, lines out. An over-long line never
// stops the splitting: its excess is passed over, so memory stays bounded,
// and the line comes out cut and marked.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::text {

// A line as split from the stream: without its "\n" or "\r\n", and at most
// max_line bytes long.
struct SplitLine {
  std::string text;
  bool too_long = false;
};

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

}  // namespace zqv::text
