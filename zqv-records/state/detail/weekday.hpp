#pragma once
// Weekdays as the schedule's weekly repeat lists them: two-letter upper-case
// codes, Monday first.

#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::runtime {

enum class Day { monday, tuesday, wednesday, thursday, friday, saturday, sunday };
inline json::Names<Day> describe(json::Tag<Day>) { return {"MO", "TU", "WE", "TH", "FR", "SA", "SU"}; }

// "MO" to "SU", exactly; anything else fails with the unknown-variant
// error that lists the seven codes.
Result<Day> day_from_str(std::string_view text);
// The same for bytes; the error shows invalid UTF-8 as U+FFFD.
Result<Day> day_from_bytes(std::string_view bytes);

}  // namespace zqv::runtime
