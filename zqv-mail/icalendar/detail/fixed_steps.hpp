#pragma once
// The wall times of a repeat rule that moves by one fixed step: no BY parts
// and no RSCALE, so every occurrence is the start plus a whole number of
// INTERVALs. Stepping these here gives what libical's iterator gives, without
// the calendar computation its every step costs: seconds, minutes, hours, days
// and weeks from any start, months and years from a start on day 1 to 28 (a
// day every month has), up to COUNT or UNTIL and never past the iterator's
// last year, 2582. Starts before 1583, where the iterator's calendar turns
// Julian, are left to the iterator. Wall times are seconds since
// 1970-01-01T00:00 of the rule's clock.

#include <libical/ical.h>

#include <cstdint>
#include <optional>

namespace zqv::mail::calendar {

class FixedSteps {
 public:
  // None when the rule is not one of these, or its UNTIL is not a floating
  // date-time (the rule then goes to the iterator).
  static std::optional<FixedSteps> of(const icalrecurrencetype& rule, std::int64_t start_wall);

  // The next wall time, the start first; none once the rule has ended.
  std::optional<std::int64_t> next();

 private:
  enum class Unit { seconds, months };

  Unit unit_ = Unit::seconds;
  std::int64_t step_ = 0;  // seconds, or months
  std::int64_t start_ = 0;
  std::optional<std::int64_t> until_;
  std::int64_t count_ = 0;  // 0: no COUNT
  std::int64_t taken_ = 0;
  bool ended_ = false;
};

}  // namespace zqv::mail::calendar
