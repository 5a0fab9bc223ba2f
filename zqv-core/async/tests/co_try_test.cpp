// ZQV_CO_TRY in the coroutines it was made for: awaited steps that succeed
// or fail, a value that can only move, and a step that must not run after a
// failure.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/base/result.hpp"

namespace zqv::async {
namespace {

Task<Result<int>> half(int n) {
  if (n % 2 != 0) co_return fail("odd number");
  co_return n / 2;
}

Task<Result<void>> even(int n) {
  if (n % 2 != 0) co_return fail("odd number");
  co_return ok();
}

// A unique_ptr can't be copied, so this works only while Result and the macro move the value all
// the way through.
Task<Result<std::unique_ptr<std::string>>> boxed(bool good) {
  if (!good) co_return fail("no box");
  co_return std::make_unique<std::string>("inside");
}

// Halves n twice and counts the steps passed: 8 gives 4 and then 2 with steps at 2, while 6 gives
// 3, which the second half() refuses, so steps stops at 1. The coroutine keeps only a reference to
// steps, so the caller's variable must outlive the task.
Task<Result<int>> quarter(int n, int& steps) {
  ZQV_CO_TRY(int h, co_await half(n));
  ++steps;
  ZQV_CO_TRY(const int q, co_await half(h));
  ++steps;
  co_return q;
}

// Uses the macro on a Result<void>, on a discarded value and on a move-only one. The value of n
// picks where it fails: 5 stops at even(), 6 passes that but 6 / 2 = 3 is odd, and 0 passes both
// checks and then gets no box.
Task<Result<std::string>> checked(int n, int& steps) {
  ZQV_CO_TRY(co_await even(n));
  ++steps;
  ZQV_CO_TRY(co_await half(n / 2));  // a value that is not needed
  ++steps;
  ZQV_CO_TRY(std::unique_ptr<std::string> box, co_await boxed(n != 0));
  co_return *box;
}

TEST(CoTry, BindsTheValueOrLeavesWithTheErrorUnchanged) {
  asio::io_context io;
  int steps = 0;
  EXPECT_EQ(block_on(io, quarter(8, steps)).value(), 2);
  EXPECT_EQ(steps, 2);

  steps = 0;
  Result<int> first = block_on(io, quarter(3, steps));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().full_text(), "odd number");
  EXPECT_EQ(steps, 0);

  steps = 0;
  EXPECT_FALSE(block_on(io, quarter(6, steps)));
  EXPECT_EQ(steps, 1);
}

TEST(CoTry, ChecksAResultWithoutKeepingItsValue) {
  asio::io_context io;
  int steps = 0;
  EXPECT_EQ(block_on(io, checked(4, steps)).value(), "inside");
  EXPECT_EQ(steps, 2);

  steps = 0;
  Result<std::string> odd = block_on(io, checked(5, steps));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().full_text(), "odd number");
  EXPECT_EQ(steps, 0);

  steps = 0;
  EXPECT_FALSE(block_on(io, checked(6, steps)));
  EXPECT_EQ(steps, 1);

  steps = 0;
  Result<std::string> empty = block_on(io, checked(0, steps));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full_text(), "no box");
  EXPECT_EQ(steps, 2);
}

}  // namespace
}  // namespace zqv::async
