#pragma once
// How a download tells the world how far it got: the meter its chunk tasks
// feed, the sink that receives reports, and the sink that folds several
// files fetched one after another into one running total.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "zqv-records/state/download.hpp"

namespace zqv::runtime::download {

// Receives reports from the ticker, the hashing thread and the download's
// own task: it must accept calls from any thread and return quickly.
using ProgressSink = std::function<void(const Progress&)>;

// Bytes of one download on disk, and the speed they arrive at. The speed is
// resampled at most every `kRateWindow`, so it doesn't jitter tick to tick.
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRateWindow{2};

  explicit RateMeter(std::uint64_t initial_bytes, Clock::time_point now = Clock::now());

  void add(std::uint64_t bytes) { done_.fetch_add(bytes); }
  // Takes back the bytes of an attempt that failed, so nothing counts twice.
  void take_back(std::uint64_t bytes) { done_.fetch_sub(bytes); }
  std::uint64_t done() const { return done_.load(); }

  // Bytes per second over the last window; 0 until the first window passed.
  std::uint64_t bytes_per_second(Clock::time_point now = Clock::now());

 private:
  std::atomic<std::uint64_t> done_;
  std::mutex mutex_;
  Clock::time_point sample_at_;
  std::uint64_t sample_bytes_;
  std::uint64_t rate_ = 0;
};

// A sink for one file of several: done is shifted by `base` (the sizes of
// the files before it) and total is the sum of all sizes.
ProgressSink offset_sink(ProgressSink inner, std::uint64_t base, std::uint64_t overall_total);

}  // namespace zqv::runtime::download
