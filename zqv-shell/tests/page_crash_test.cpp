#include "zqv-shell/page_crash.hpp"

#include <gtest/gtest.h>

namespace zqv::shell {
namespace {

using namespace std::chrono_literals;

TEST(PageCrashes, ReloadsOnceThenAsksWhenItCrashesAgainWithinAMinute) {
  PageCrashes crashes;
  const auto start = PageCrashes::Clock::time_point{} + 1h;
  EXPECT_EQ(crashes.crashed(start), PageCrashAction::reload);
  EXPECT_EQ(crashes.crashed(start + 59s), PageCrashAction::ask);
  // Each crash counts from the one before: a page crashing every 50 s keeps asking.
  EXPECT_EQ(crashes.crashed(start + 109s), PageCrashAction::ask);
  EXPECT_EQ(crashes.crashed(start + 170s), PageCrashAction::reload) << "a minute of calm";
  EXPECT_EQ(crashes.crashed(start + 230s), PageCrashAction::reload) << "exactly a minute later";
}

}  // namespace
}  // namespace zqv::shell
