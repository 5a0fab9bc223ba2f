/*
 * Checks the grouping on both sides of the first comma (999 and 1000), with leading groups of one
 * and two digits, and at the largest 64-bit value, whose 20 digits take six commas.
 */
#include "zqv-core/text/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace zqv::text {
namespace {

TEST(Numbers, GroupThousands) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0"},
                                                         {999, "999"},
                                                         {1000, "1,000"},
                                                         {1234567, "1,234,567"},
                                                         {12345678, "12,345,678"},
                                                         {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(group_thousands(n), text);
}

}  // namespace
}  // namespace zqv::text
