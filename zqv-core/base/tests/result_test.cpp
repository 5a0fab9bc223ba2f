/*
 * Exercises the early-return macros, move-only values and the cause chain through three small
 * helpers.
 */
#include "zqv-core/base/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zqv {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd number");
  return n / 2;
}

Result<int> quarter(int n) {
  ZQV_TRY(int h, half(n));
  ZQV_TRY(int q, std::move(half(h)).context("second halving"));
  return q;
}

Result<void> check_even(int n) {
  ZQV_CHECK(half(n));
  return ok();
}

TEST(Result, TryPropagatesFirstFailureWithContext) {
  EXPECT_EQ(*quarter(8), 2);
  // Half of 6 is 3, which fails in the second step and gains that step's context; 3 itself fails
  // in the first step, which adds none.
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "second halving: odd number");
  EXPECT_EQ(quarter(3).error().full_text(), "odd number");
  EXPECT_TRUE(check_even(4));
  EXPECT_FALSE(check_even(5));
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  ASSERT_TRUE(r);
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
  EXPECT_EQ(half(3).value_or(-1), -1);
}

TEST(Error, ChainOfCauses) {
  Error inner("disk full");
  // The context added last is the outermost layer, so the text runs from the newest message to the
  // oldest.
  Error outer = inner.context("saving settings").context("applying change");
  EXPECT_EQ(outer.full_text(), "applying change: saving settings: disk full");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "saving settings");
  EXPECT_EQ(outer.find_problem(), nullptr);
}

}  // namespace
}  // namespace zqv
