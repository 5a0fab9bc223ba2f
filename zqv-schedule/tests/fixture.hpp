#pragma once
// What the schedule tests share: a fixed "now" and the zones they plan in.

#include <cstdint>

#include "zqv-schedule/zone.hpp"

namespace zqv::schedule::fixture {

inline constexpr std::int64_t kNow = 1797415200000;  // Wednesday 2026-12-16 10:00 UTC

inline const LocalZone& utc() {
  static const LocalZone zone = *LocalZone::named("UTC");
  return zone;
}

}  // namespace zqv::schedule::fixture
