#pragma once
// The methods behind the schedule page's `schedule_call`: parameters read
// before any store access, one store operation, a small reply object, and
// whether the change is to be announced. Runs blocking file work: callers
// put it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/dispatch/table.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {

// What a method works on, and what it tells its caller.
struct ScheduleDesk {
  std::filesystem::path folder;
  const LocalZone& zone;
  std::int64_t now = 0;
  bool changed = false;  // tell the scheduler and the windows that the store changed
};

using ScheduleTable = dispatch::Table<ScheduleDesk>;

// Every method; each runs at once, where it is called.
const ScheduleTable& schedule_methods();

struct CallAnswer {
  json::Value reply;      // always an object
  bool announce = false;  // tell the scheduler and the windows that the store changed
};

// Failures carry a Problem: "badRequest", "internal" or a "schedule..." code.
Result<CallAnswer> schedule_call_method(const std::filesystem::path& folder, const LocalZone& zone,
                                        std::string_view method, const json::Value& params, std::int64_t now);

}  // namespace zqv::schedule
