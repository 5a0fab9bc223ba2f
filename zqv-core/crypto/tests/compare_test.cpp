/*
 * Checks that secret_equals needs the same length and the same bytes, case included.
 */
#include <gtest/gtest.h>

#include "zqv-core/crypto/compare.hpp"

namespace zqv::crypto {
namespace {

TEST(SecretEquals, OnlyTheSameBytesMatch) {
  using namespace std::string_view_literals;
  EXPECT_TRUE(secret_equals("k3y", "k3y"));
  EXPECT_TRUE(secret_equals("", ""));
  // The sv suffix keeps the literal's full length; as plain text it would end at the zero byte.
  EXPECT_TRUE(secret_equals("a\0b"sv, "a\0b"sv));
  EXPECT_FALSE(secret_equals("k3y", "k3Y"));
  EXPECT_FALSE(secret_equals("a\0b"sv, "a\0c"sv));  // past an inner zero byte too
  EXPECT_FALSE(secret_equals("k3", "k3y"));
  EXPECT_FALSE(secret_equals("k3yy", "k3y"));
  EXPECT_FALSE(secret_equals("", "k3y"));
}

}  // namespace
}  // namespace zqv::crypto
