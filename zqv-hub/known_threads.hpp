#pragma once
// The conversations the app-server has named to any of the app's clients in
// this run: the threads its replies opened, read or listed. The link fills
// it; anyone may ask it, from any thread.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::hub {

class KnownThreads {
 public:
  void add(std::vector<std::string> threads);
  bool contains(std::string_view thread) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> threads_;
};

}  // namespace zqv::hub
