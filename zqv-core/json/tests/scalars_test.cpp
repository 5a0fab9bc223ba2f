/*
 * Checks that json_as_i64 gives a number only for integers in the signed 64-bit range and nullopt
 * for everything else.
 */
#include "zqv-core/json/scalars.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zqv::json {
namespace {

TEST(Scalars, JsonAsI64) {
  EXPECT_EQ(json_as_i64(Value(std::numeric_limits<std::int64_t>::max())), std::numeric_limits<std::int64_t>::max());
  // One past the signed maximum.
  EXPECT_EQ(json_as_i64(Value(9223372036854775808ull)), std::nullopt);
  EXPECT_EQ(json_as_i64(Value(-1)), -1);
  // Whole, yet still a float.
  EXPECT_EQ(json_as_i64(Value(1.0)), std::nullopt);
  EXPECT_EQ(json_as_i64(Value("5")), std::nullopt);
  EXPECT_EQ(json_as_i64(Value()), std::nullopt);
}

}  // namespace
}  // namespace zqv::json
