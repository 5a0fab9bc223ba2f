#include "zqv-core/text/line_splitter.hpp"

#include <utility>

namespace zqv::text {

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

}  // namespace zqv::text
