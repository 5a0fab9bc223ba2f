#pragma once
// The last lines a running llama-server printed, kept so that a failure can
// quote them. Both of its streams feed one queue in arrival order.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zqv::runtime::server {

class OutputLines {
 public:
  static constexpr std::size_t kCapacity = 400;

  // Drops the oldest line when full.
  void push(std::string line);
  // The last `n` lines (all when fewer are held), oldest first.
  std::vector<std::string> recent(std::size_t n) const;

  // A stream's reader reached its end; how many have.
  void stream_ended();
  std::size_t ended_streams() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  std::size_t ended_streams_ = 0;
};

// The lines joined with "\n".
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace zqv::runtime::server
