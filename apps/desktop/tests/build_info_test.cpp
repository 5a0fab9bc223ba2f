/*
 * Checks how a build stamp becomes a day, how the summary line is put together, and what the
 * running build reports about itself. The first three tests feed in fixed values; the last reads
 * the real build, so it checks shape and agreement more than exact text.
 */
#include "apps/desktop/build_info.hpp"

#include <gtest/gtest.h>

#include "zqv-core/version/app_version.hpp"

namespace zqv::desktop {
namespace {

TEST(BuildInfo, BuildDayIsTheDateOfAValidStamp) {
  EXPECT_EQ(build_day("2026-11-01T08:30:00Z"), "2026-11-01");
  EXPECT_EQ(build_day("2024-02-29T00:00:00Z"), "2024-02-29");
  // A stamp counts only as a whole: 2023 has no 29 February, month 13 and hour 25 are out of
  // range, and a day without its time is refused too.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-11-01", "", "2026-11-01T25:00:00Z",
                          "20x6-11-01T00:00:00Z"}) {
    EXPECT_EQ(build_day(bad), std::nullopt) << bad;
  }
}

TEST(BuildInfo, SummaryLeavesOutTheDayOnlyWhenThereIsNone) {
  BuildInfo info{.version = "0.1.6",
                 .git_sha = "0123456789ab",
                 .describe = "v0.1.6",
                 .built_at = "2026-11-01",
                 .brand = "vemra",
                 .variant = "std",
                 .channel = "stable",
                 .feed = std::nullopt,
                 .summary = {}};
  EXPECT_EQ(build_summary(info), "Quorlin 0.1.6 (v0.1.6, built 2026-11-01) vemra/std/stable");
  info.built_at.reset();
  EXPECT_EQ(build_summary(info), "Quorlin 0.1.6 (v0.1.6) vemra/std/stable");
}

TEST(BuildInfo, DescribeIsTheReleaseTagOrTheVersion) {
  EXPECT_EQ(build_describe("", "0.1.6"), "v0.1.6");
  EXPECT_EQ(build_describe("v0.1.6-rc.2", "0.1.6"), "v0.1.6-rc.2");
}

TEST(BuildInfo, ThisBuildsValues) {
  const BuildInfo info = build_info();
  EXPECT_EQ(info.version, app_version());
  EXPECT_EQ(app_user_agent(), "Quorlin/" + info.version);
  // Both forms pass, so the test also holds where no commit id is known.
  EXPECT_TRUE(info.git_sha == "unknown" || info.git_sha.size() == 12) << info.git_sha;
  EXPECT_TRUE(info.built_at.has_value());
  EXPECT_EQ(info.summary, build_summary(info));
  EXPECT_EQ(info.feed, std::nullopt);
}

}  // namespace
}  // namespace zqv::desktop
