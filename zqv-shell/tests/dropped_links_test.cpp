/*
 * Checks which navigations count as the result of a drop: a dropped address matches one
 * navigation, no later than kWithin after the drop. Times are passed in, so nothing has to sleep.
 */
#include "zqv-shell/detail/dropped_links.hpp"

#include <gtest/gtest.h>

namespace zqv::shell {
namespace {

using namespace std::chrono_literals;

TEST(DroppedLinks, TheDropsOwnNavigationIsTakenOnceAndSoonAfter) {
  const DroppedLinks::Clock::time_point at{};
  DroppedLinks links;
  links.dropped({"zqvframe://localhost", "data:text/html,x"}, at);
  EXPECT_FALSE(links.take("zqvframe://localhost/mail", at)) << "another address";
  EXPECT_TRUE(links.take("zqvframe://localhost/", at + 1s)) << "WebKit writes the origin with a final slash";
  EXPECT_FALSE(links.take("zqvframe://localhost/", at + 1s)) << "a frame loading it later is no drop";
  // This address hasn't been taken yet, so only its age can make it fail. Exactly kWithin still
  // succeeds below.
  EXPECT_FALSE(links.take("data:text/html,x", at + DroppedLinks::kWithin + 1ms)) << "too long after the drop";

  links.dropped({"data:text/html,x"}, at);
  EXPECT_TRUE(links.take("data:text/html,x", at + DroppedLinks::kWithin));
  EXPECT_FALSE(DroppedLinks().take("app://localhost/index.html", at)) << "nothing dropped";
}

}  // namespace
}  // namespace zqv::shell
