#pragma once
// The wall clock as stored records and peers keep it.

#include <chrono>
#include <cstdint>

namespace zqv {

// Milliseconds since 1970-01-01 UTC; 0 for a clock set before then.
inline std::int64_t unix_time_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : ms;
}

}  // namespace zqv
