/*
 * Turns a moving byte counter into a steady speed and folds one file's reports into a larger
 * total. Bytes are added and taken back on the atomic counter without the lock; bytes_per_second
 * holds the lock while it compares that counter with its last sample and caches the new rate.
 */
#include "zqv-runtime/download/progress.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace zqv::runtime::download {

RateMeter::RateMeter(std::uint64_t initial_bytes, Clock::time_point now)
    : done_(initial_bytes), sample_at_(now), sample_bytes_(initial_bytes) {}

std::uint64_t RateMeter::bytes_per_second(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const double seconds = std::chrono::duration<double>(now - sample_at_).count();
  if (seconds < std::chrono::duration<double>(kRateWindow).count()) return rate_;
  const std::uint64_t current = done_.load();
  // Bytes taken back can leave the counter below the sample. Subtracting the unsigned values would
  // then wrap to a huge gain, so it counts as 0.
  const double gained = current > sample_bytes_ ? static_cast<double>(current - sample_bytes_) : 0.0;
  const double rate = gained / seconds;
  if (!std::isfinite(rate) || rate <= 0) {
    rate_ = 0;
  } else if (rate >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    rate_ = std::numeric_limits<std::uint64_t>::max();
  } else {
    rate_ = static_cast<std::uint64_t>(rate);
  }
  sample_at_ = now;
  sample_bytes_ = current;
  return rate_;
}

ProgressSink offset_sink(ProgressSink inner, std::uint64_t base, std::uint64_t overall_total) {
  return [inner = std::move(inner), base, overall_total](const Progress& progress) {
    Progress shifted = progress;
    shifted.done = base + progress.done;
    shifted.total = overall_total;
    inner(shifted);
  };
}

}  // namespace zqv::runtime::download
