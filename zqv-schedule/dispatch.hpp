#pragma once
// The methods behind the schedule page's `schedule_call`: parameters read
// before any store access, one store operation, a small reply object, and
// whether the change is to be announced. Runs blocking file work: callers
// put it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {

struct CallAnswer {
  json::Value reply;      // always an object
  bool announce = false;  // tell the scheduler and the windows that the store changed
};

bool is_schedule_method(std::string_view method);

// Failures carry a Problem: "badRequest", "internal" or a "schedule..." code.
Result<CallAnswer> schedule_call_method(const std::filesystem::path& folder, const LocalZone& zone,
                                        std::string_view method, const json::Value& params, std::int64_t now);

}  // namespace zqv::schedule
