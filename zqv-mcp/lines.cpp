#include "zqv-mcp/lines.hpp"

#include "zqv-core/json/format.hpp"

namespace zqv::mcp {
namespace {

InputItem finish_line(std::string line) {
  if (line.ends_with('\r')) line.pop_back();
  if (!json::format::valid_utf8(line)) return InputFailed{"stream did not contain valid UTF-8"};
  return line;
}

}  // namespace

InputItem LineReader::next() {
  for (;;) {
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      return finish_line(std::move(line));
    }
    scanned_ = buffer_.size();
    if (ended_) {
      if (buffer_.empty()) return InputEnded{};
      std::string line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return finish_line(std::move(line));
    }
    char chunk[65536];
    Result<std::size_t> n = in_.read_some(chunk, sizeof chunk);
    if (!n) return InputFailed{n.error().message()};
    if (*n == 0) ended_ = true;
    buffer_.append(chunk, *n);
  }
}

std::deque<InputItem> LineReader::next_batch() {
  std::deque<InputItem> batch;
  batch.push_back(next());
  while (std::holds_alternative<std::string>(batch.back())) {
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end == std::string::npos) {
      scanned_ = buffer_.size();
      break;
    }
    batch.push_back(next());
  }
  return batch;
}

}  // namespace zqv::mcp
