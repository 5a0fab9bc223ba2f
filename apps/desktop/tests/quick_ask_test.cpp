/*
 * Checks how typed text becomes a quick question: it is trimmed, dropped if blank, and refused if
 * too long.
 */
#include "apps/desktop/quick_ask.hpp"

#include <gtest/gtest.h>

namespace zqv::desktop {
namespace {

TEST(QuickQuestion, TrimsAndIgnoresBlankText) {
  EXPECT_EQ(**quick_question("  what time is it?\n"), "what time is it?");
  EXPECT_EQ(**quick_question("\u3000ask\u00a0"), "ask");  // Unicode white space too
  for (const char* blank : {"", "  \n", "\t\u2003"}) {
    auto q = quick_question(blank);
    // Blank text is a success without a question, not an error, so callers must check both layers.
    ASSERT_TRUE(q) << blank;
    EXPECT_FALSE(q->has_value()) << blank;
  }
}

TEST(QuickQuestion, LimitCountsCharactersNotBytes) {
  std::string at_limit;
  for (std::size_t i = 0; i < kQuickAskLimit; ++i) at_limit += "語";  // three bytes each
  // The 20000 characters take 60000 bytes and still pass, and the spaces around them are trimmed
  // before counting.
  EXPECT_TRUE(quick_question(" " + at_limit + " "));
  auto over = quick_question(at_limit + "x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "quick ask is limited to 20000 characters");
}

}  // namespace
}  // namespace zqv::desktop
