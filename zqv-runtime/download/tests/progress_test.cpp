/*
 * Checks the parts of a download that need no server: the speed meter, the shifting sink, file
 * hashing with a second observer, and the free-space query.
 */
#include "zqv-runtime/download/progress.hpp"

#include <gtest/gtest.h>

#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/download/data_file.hpp"

namespace zqv::runtime::download {
namespace progress_test {
namespace testing = runtime::testing;  // not the downloader's own test helpers

using namespace std::chrono_literals;

TEST(RateMeter, HoldsEachSampleForAWindowAndNeverCountsTakenBackBytes) {
  const auto start = RateMeter::Clock::now();
  // The test passes its times in, so it never waits. The 5,000 initial bytes count in done() but
  // not in the speed.
  RateMeter meter(5'000, start);
  meter.add(10'000'000);
  EXPECT_EQ(meter.bytes_per_second(start + 1s), 0u) << "no rate before the first window";
  meter.add(10'000'000);
  // 20,000,000 bytes in 2 s. The sample now moves to this moment and to 20,005,000 bytes.
  EXPECT_EQ(meter.bytes_per_second(start + 2s), 10'000'000u);
  meter.add(1'000);
  EXPECT_EQ(meter.bytes_per_second(start + 3s), 10'000'000u) << "the sample stands within its window";
  // An attempt that failed is taken back: the next window saw no gain.
  meter.take_back(1'000);
  // A full window after the last sample the counter is back at 20,005,000, so the gain is 0.
  EXPECT_EQ(meter.bytes_per_second(start + 4s), 0u);
  EXPECT_EQ(meter.done(), 20'005'000u);
}

TEST(OffsetSink, ShiftsDoneAndReportsTheOverallTotal) {
  Progress seen;
  const ProgressSink sink = offset_sink([&](const Progress& p) { seen = p; }, 1'000, 5'000);
  sink(Progress{Phase::verifying, 200, 3'000, 7});
  // Done is 1,000 + 200, and the file's own total of 3,000 gives way to 5,000; phase and speed
  // pass through unchanged.
  EXPECT_EQ(seen, (Progress{Phase::verifying, 1'200, 5'000, 7}));
}

TEST(HashFile, DigestsCancelsAndReportsFailures) {
  testing::TempDir dir;
  testing::put(dir / "f", "abc");
  const ProgressSink ignore = [](const Progress&) {};
  const HashOutcome digest = hash_file(dir / "f", 3, {}, ignore);
  ASSERT_TRUE(std::holds_alternative<std::string>(digest));
  // The well-known SHA-256 test value for "abc".
  EXPECT_EQ(std::get<std::string>(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  async::CancelSource cancelled;
  // Cancelled before the call, so the outcome doesn't depend on timing.
  cancelled.cancel();
  EXPECT_TRUE(std::holds_alternative<DownloadCancelled>(hash_file(dir / "f", 3, cancelled.token(), ignore)));
  EXPECT_TRUE(std::holds_alternative<FileFailure>(hash_file(dir / "missing", 3, {}, ignore)));
}

TEST(HashFile, GivesASecondDigestTheSameBytesInOrder) {
  testing::TempDir dir;
  // Over two read buffers, so the pieces' order matters.
  std::string bytes(kHashBuffer + 1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  testing::put(dir / "f", bytes);
  std::string seen;
  // The first callback drops what was collected when the digest starts over; the second appends
  // each piece.
  const DigestObserver also{[&] { seen.clear(); }, [&](std::string_view piece) { seen += piece; }};
  const HashOutcome whole = hash_file(
      dir / "f", bytes.size(), {}, [](const Progress&) {}, std::chrono::milliseconds(250), also);
  ASSERT_TRUE(std::holds_alternative<std::string>(whole));
  EXPECT_TRUE(seen == bytes);

  // Carried on from part way, and begun again after a restart.
  FileDigest digest(also);
  // The restart must remove these bytes from the digest and from `seen`. The next 1000 bytes are
  // then fed by hand, and finish_file_digest reads the rest from the file, so both results equal
  // those of the single pass.
  digest.add("stale bytes");
  digest.restart();
  digest.add(std::string_view(bytes).substr(0, 1000));
  const HashOutcome carried = finish_file_digest(dir / "f", digest, bytes.size(), {}, [](const Progress&) {});
  ASSERT_TRUE(std::holds_alternative<std::string>(carried));
  EXPECT_EQ(std::get<std::string>(carried), std::get<std::string>(whole));
  EXPECT_TRUE(seen == bytes);
}

TEST(FreeDiskBytes, AsksTheNearestExistingFolder) {
  testing::TempDir dir;
  // Neither folder exists yet, so the query has to climb to `dir`.
  auto free = free_disk_bytes(dir / "not" / "yet" / "there.gguf");
  ASSERT_TRUE(free) << free.error().full_text();
  EXPECT_GT(*free, 0u);
}

}  // namespace progress_test
}  // namespace zqv::runtime::download
