// The streamed request body between its writer and the transfer.

#include <gtest/gtest.h>

#include "zqv-core/http/upload.hpp"

namespace zqv::http {
namespace {

TEST(UploadStream, BoundedHandOverWithWakeUps) {
  UploadStream upload(8);
  int data_calls = 0, room_calls = 0;
  upload.on_data([&] { ++data_calls; });
  upload.on_room([&] { ++room_calls; });
  char out[16];
  bool ended = true;

  // Nothing yet: the transfer pauses, and the next write wakes it once.
  EXPECT_EQ(upload.take(out, sizeof out, ended), 0u);
  EXPECT_FALSE(ended);
  EXPECT_EQ(upload.room(), 8u);
  ASSERT_TRUE(upload.write("abcdef"));
  ASSERT_TRUE(upload.write("gh"));
  EXPECT_EQ(data_calls, 1);
  EXPECT_EQ(upload.room(), 0u);

  // Taking makes room and tells the writer.
  EXPECT_EQ(upload.take(out, 5, ended), 5u);
  EXPECT_EQ(std::string(out, 5), "abcde");
  EXPECT_EQ(room_calls, 1);
  EXPECT_EQ(upload.room(), 5u);
  ASSERT_TRUE(upload.write("ij"));
  EXPECT_EQ(upload.take(out, sizeof out, ended), 5u);
  EXPECT_EQ(std::string(out, 5), "fghij");

  // The end reaches a paused transfer, then reads as the body's end.
  EXPECT_EQ(upload.take(out, sizeof out, ended), 0u);
  upload.finish();
  EXPECT_EQ(data_calls, 2);
  EXPECT_EQ(upload.take(out, sizeof out, ended), 0u);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(upload.write("late"));
}

TEST(UploadStream, AnEndedTransferRefusesTheWriter) {
  UploadStream upload(8);
  int room_calls = 0;
  upload.on_room([&] { ++room_calls; });
  upload.end_transfer();
  EXPECT_EQ(room_calls, 1);  // a writer waiting for room learns it
  EXPECT_TRUE(upload.transfer_ended());
  EXPECT_EQ(upload.room(), 0u);
  EXPECT_FALSE(upload.write("x"));
}

}  // namespace
}  // namespace zqv::http
