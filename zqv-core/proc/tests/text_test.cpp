// The pure pieces of output handling: tails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zqv-core/proc/tail.hpp"

namespace zqv::proc {
namespace {

TEST(TailBuffer, KeepsOnlyTheLastBytes) {
  TailBuffer tail(8);
  tail.append("0123");
  tail.append("456789");
  EXPECT_EQ(tail.bytes(), "23456789");
  tail.append("a very long chunk");
  EXPECT_EQ(tail.bytes(), "ng chunk");
}

}  // namespace
}  // namespace zqv::proc
