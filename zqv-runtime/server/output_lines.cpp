/*
 * Holds a bounded tail of output lines and a count of ended streams behind one mutex, so pushes
 * and reads may come from different threads. The tail is handed out as copies, which later pushes
 * can't change.
 */
#include "zqv-runtime/server/output_lines.hpp"

namespace zqv::runtime::server {

void OutputLines::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> OutputLines::recent(std::size_t n) const {
  std::lock_guard lock(mutex_);
  // Compared before subtracting, as the unsigned difference would wrap: 400 held and n = 12 start
  // at 388.
  const std::size_t first = lines_.size() > n ? lines_.size() - n : 0;
  return {lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end()};
}

void OutputLines::stream_ended() {
  std::lock_guard lock(mutex_);
  ++ended_streams_;
}

std::size_t OutputLines::ended_streams() const {
  std::lock_guard lock(mutex_);
  return ended_streams_;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    if (&line != &lines.front()) joined += '\n';
    joined += line;
  }
  return joined;
}

}  // namespace zqv::runtime::server
