/*
 * Checks the parsers that read GPU facts from printed text: the device list, the comma-separated
 * GPU query, the nearly-full test and the decimal reader beneath such figures. The inputs mix good
 * lines with broken ones, since a bad line must be skipped without losing its neighbours.
 */
#include "zqv-runtime/server/device_list.hpp"

#include <gtest/gtest.h>

namespace zqv::runtime::server {
namespace {

TEST(ParseDeviceList, ReadsTheLinesAfterTheHeader) {
  const std::string output =
      "CUDA9: ignored before the header (100 MiB, 100 MiB free)\n"
      "ggml_cuda_init: found 1 CUDA devices\r\n"
      "  Available devices:\r\n"
      "  CUDA0:   NVIDIA GeForce RTX 4090   (24563 MiB, 23012 MiB free)\r\n"
      "not a device line\n"
      "CUDA1: Jetson AGX orin (65536 MiB, 60000 MiB free)\n"
      "CUDA2: Orinoco (1000 MiB, 900 MiB free)\n"
      "Vulkan0: Jetson Orin (2000 MiB, 18446744073709551616 MiB free)\n"
      "MTL0: Apple M3 Max (49152 MiB, 40000 MiB free)\n"
      "CUDA3: Empty (0 MiB, 0 MiB free)\n";
  const std::vector<Device> devices = parse_device_list(output);
  // CUDA9 stands before the header and CUDA3 has no memory, so both are left out. "orin" marks a
  // CUDA device as unified in either letter case but only as a whole word, so Orinoco isn't, and
  // neither is the Vulkan device. Its free figure is one above the 64-bit maximum and becomes 0.
  const std::vector<Device> expected = {
      {"CUDA0", "CUDA", "NVIDIA GeForce RTX 4090", 24563, 23012, false, std::nullopt},
      {"CUDA1", "CUDA", "Jetson AGX orin", 65536, 60000, true, std::nullopt},
      {"CUDA2", "CUDA", "Orinoco", 1000, 900, false, std::nullopt},
      {"Vulkan0", "Vulkan", "Jetson Orin", 2000, 0, false, std::nullopt},
      {"MTL0", "MTL", "Apple M3 Max", 49152, 40000, true, std::nullopt},
  };
  EXPECT_EQ(devices, expected);
}

TEST(ParseDeviceList, NothingWithoutAHeader) {
  EXPECT_TRUE(parse_device_list("CUDA0: Card (100 MiB, 100 MiB free)\n").empty());
  EXPECT_TRUE(parse_device_list("").empty());
}

TEST(ParseGpuQuery, SplitsFromTheRightAndSkipsIncompleteLines) {
  const auto rows = parse_gpu_query(
      "NVIDIA RTX 6000, Ada Generation, 550.54, 1000, 49140\n"
      "NVIDIA GeForce RTX 3060, , 10, 12288\n"
      "Too, few, 1\n"
      "NVIDIA GeForce RTX 3060, 535.1, [N/A], 12288\n");
  // The last three commas split a line, so the comma inside the first name survives. An empty
  // driver or a missing field drops the line, while "[N/A]" only leaves the used figure empty.
  const std::vector<GpuRow> expected = {{"NVIDIA RTX 6000, Ada Generation", "550.54", 1000, 49140},
                                        {"NVIDIA GeForce RTX 3060", "535.1", std::nullopt, 12288}};
  EXPECT_EQ(rows, expected);
  // The row without a used figure can't form a pair and is left out.
  EXPECT_EQ(gpu_memory_pairs(rows), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1000, 49140}}));
}

TEST(NearlyFullGpu, AtNinetyEightPercent) {
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // 98% of 49140 is 48157.2, so 48200 counts as nearly full and 48150 doesn't. The pair of zeros
  // must be passed over, although 0 is also 98% of 0.
  const std::pair<std::uint64_t, std::uint64_t> full{48200, 49140};
  EXPECT_EQ(nearly_full_gpu(Pairs{{0, 0}, full}), full);
  EXPECT_EQ(nearly_full_gpu(Pairs{{48150, 49140}}), std::nullopt);
}

TEST(ParseDecimal, PlusSignOnlyAndNoOverflow) {
  EXPECT_EQ(parse_decimal("+42"), 42u);
  EXPECT_EQ(parse_decimal("18446744073709551615"), UINT64_MAX);
  // The whole text must be digits after an optional plus. One above the 64-bit maximum fails
  // instead of wrapping to 0.
  for (const char* bad : {"", "+", "-1", "1 ", "18446744073709551616", "0x1"})
    EXPECT_EQ(parse_decimal(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace zqv::runtime::server
