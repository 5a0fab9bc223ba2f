/*
 * Turns chunks read from the descriptor into a queue of checked items: next() reads more only
 * while that queue is empty, and next_batch() also takes what the last read left there.
 */
#include "zqv-mcp/lines.hpp"

#include <vector>

#include "zqv-core/json/format.hpp"

namespace zqv::mcp {
namespace {

InputItem item_of(text::SplitLine line) {
  if (line.too_long) return LineTooLong{};
  if (!json::format::valid_utf8(line.text)) return InputFailed{"stream did not contain valid UTF-8"};
  return std::move(line.text);
}

}  // namespace

void LineReader::read_more() {
  char chunk[65536];
  Result<std::size_t> n = in_.read_some(chunk, sizeof chunk);
  if (!n) {
    end_ = InputFailed{n.error().message()};
    return;
  }
  std::vector<text::SplitLine> lines;
  if (*n > 0) {
    splitter_.feed(std::string_view(chunk, *n), lines);
  } else {
    if (auto last = splitter_.finish()) lines.push_back(std::move(*last));
    end_ = InputEnded{};
  }
  for (text::SplitLine& line : lines) ready_.push_back(item_of(std::move(line)));
}

InputItem LineReader::next() {
  while (ready_.empty()) {
    // Looked at only once ready_ is empty, so a final line without "\n" comes out before
    // InputEnded. end_ stays set, so later calls repeat it without reading again.
    if (end_) return *end_;
    read_more();
  }
  InputItem item = std::move(ready_.front());
  ready_.pop_front();
  return item;
}

std::deque<InputItem> LineReader::next_batch() {
  std::deque<InputItem> batch;
  batch.push_back(next());
  while (!ready_.empty() && !is_last(batch.back())) batch.push_back(next());
  return batch;
}

}  // namespace zqv::mcp
