/*
 * Checks how update failures become Problem values. The first test runs step_problem over a table
 * of errors from the check, download and install steps; the second builds the three feed problems
 * from one address and looks at what they reveal of it.
 */
#include "apps/desktop/update/problems.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqv::update {
namespace {

TEST(UpdateProblems, EveryFailureOfAStepBecomesAProblemThePageKnows) {
  // Built with parameters so that the table can show they survive: the wanted problem repeats 90
  // and 10, and the added context "writing the update" appears nowhere in it.
  const Error disk_full =
      Problem("diskFull").with_u64_param("needBytes", 90).with_u64_param("freeBytes", 10).into_error();
  // `step` decides the code only for errors that carry no problem of their own; for those,
  // contexts are joined in front of the message, as in "the update file: hash lost".
  struct Case {
    std::string what;
    UpdateStep step;
    Error error;
    Problem want;
  };
  const std::vector<Case> cases{
      // A failure that names its cause keeps it, under any context.
      {"a full disk under a context", UpdateStep::download, disk_full.context("writing the update"),
       Problem("diskFull").with_u64_param("needBytes", 90).with_u64_param("freeBytes", 10)},
      {"a refused signature at the install", UpdateStep::install, signature_refused_problem().into_error(),
       signature_refused_problem()},
      {"a feed that can't be read", UpdateStep::check,
       feed_unreadable_problem("expected a JSON object").into_error().context("checking"),
       Problem("updateFeedUnreadable").with_detail("expected a JSON object")},
      // Any other is its step's failure, the whole chain as the detail.
      {"a check's own failure", UpdateStep::check, Error("no update address answered"),
       Problem("updateCheckFailed").with_detail("no update address answered")},
      {"a download's own failure", UpdateStep::download, Error("hash lost").context("the update file"),
       Problem("updateDownloadFailed").with_detail("the update file: hash lost")},
      {"an install's own failure", UpdateStep::install, Error("the running program's file can't be found"),
       Problem("updateInstallFailed").with_detail("the running program's file can't be found")},
  };
  for (const Case& c : cases) EXPECT_EQ(step_problem(c.step, c.error), c.want) << c.what;
}

TEST(UpdateProblems, TheFeedIsNamedWithoutItsQuery) {
  // Has both a query and a fragment; the expected address stops at latest.json, so both must be
  // cut.
  const std::string url = "https://updates.example/linux/latest.json?current=0.1.6&token=s3cret#top";
  const std::vector<Problem> problems{feed_insecure_problem(url), feed_unreachable_problem(url, Error("timed out")),
                                      feed_answered_problem(url, 503)};
  for (const Problem& p : problems) {
    EXPECT_EQ(p.params.at("url"), json::Value("https://updates.example/linux/latest.json")) << p.code;
    // The whole text is searched as well, since the address could also reach the page through the
    // wording and not just the parameter.
    EXPECT_EQ(p.text().find("s3cret"), std::string::npos) << p.text();
  }
  // The indexes follow the order of the list above: 1 is the unreachable feed, 2 the one that
  // answered with a status.
  EXPECT_EQ(problems[1].detail, "timed out");
  EXPECT_EQ(problems[2].params.at("status"), json::Value(std::uint64_t{503}));
}

}  // namespace
}  // namespace zqv::update
