#pragma once
// Keeps every progress report a download sends, from whichever thread sends
// it, for a test to read afterwards.

#include <mutex>
#include <vector>

#include "zqv-runtime/download/progress.hpp"

namespace zqv::runtime::download::testing {

class ProgressLog {
 public:
  ProgressSink sink() {
    return [this](const Progress& progress) {
      std::lock_guard lock(mutex_);
      seen_.push_back(progress);
    };
  }
  std::vector<Progress> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Progress> seen_;
};

}  // namespace zqv::runtime::download::testing
