// The downloader against nginx: ranged requests as a real server answers
// them, and a download that continues after its process was killed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <set>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/download/downloader.hpp"
#include "zqv-runtime/download/integration/loopback_nginx.hpp"

namespace zqv::runtime::download {
namespace {

using testing::LoopbackNginx;
using zqv::runtime::testing::TempDir;

// Runs download_file against a local nginx and checks both the resulting file and the Range
// requests nginx logged. One test fetches a file from scratch; another starts its own binary again
// as a child, kills it mid-download and lets a second run continue from the resume record left on
// disk. The two processes share only the environment variables, the server and the target folder,
// and both must use this chunk size for the recorded chunk numbers to mean the same bytes.
constexpr std::uint64_t kChunk = 1 << 20;

// The unsigned product wraps modulo 2^32, so a given size gives the same bytes in each run. The
// top byte is taken because the lowest one repeats every 256 values, which would make all full
// chunks identical and hide one written at the wrong offset.
std::string content_of(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return out;
}

// verify_and_finish compares digests as plain strings, so this has to match the lower-case form
// FileDigest::finish gives.
std::string sha256_hex(std::string_view bytes) {
  return crypto::hex_encode(crypto::digest_bytes(crypto::sha256(bytes)));
}

// Blocks until the download ends, which keeps the runtime and client alive for the references the
// context holds.
std::optional<DownloadFailure> download_now(DownloadJob job) {
  async::Runtime runtime;
  auto client = http::Client::create();
  if (!client) return NetworkFailure{client.error().full_text()};
  auto run =
      download_file(DownloadContext{*client, runtime.blocking_pool()}, std::move(job), {}, [](const Progress&) {});
  return async::wait_on(runtime.executor(), std::move(run));
}

// A folder nginx's worker may read whatever user it runs as.
std::filesystem::path served_folder(const TempDir& dir) {
  ::chmod(dir.path().c_str(), 0755);
  std::filesystem::create_directories(dir / "www");
  return dir / "www";
}

TEST(NginxDownload, FetchesEveryChunkWithRangesAndVerifies) {
  TempDir dir;
  // Three full chunks and a short fourth: 3158073 bytes, so the last range ends at 3158072.
  const std::string content = content_of(3 * kChunk + 12345);
  zqv::runtime::testing::put(served_folder(dir) / "model.gguf", content);
  LoopbackNginx nginx(dir / "www", dir / "nginx");
  ASSERT_TRUE(nginx.ready());

  DownloadJob job(nginx.url("model.gguf"), content.size(), sha256_hex(content), dir / "out" / "model.gguf");
  job.chunk = kChunk;
  EXPECT_EQ(download_now(job), std::nullopt);
  EXPECT_EQ(zqv::runtime::testing::get(job.target), content);

  auto ranges = nginx.ranges();
  // Chunks are fetched concurrently, so log order varies. Duplicates survive the sort, so a chunk
  // requested twice fails the comparison.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-3145727",
                                              "bytes=3145728-3158072"}));
}

// Run by the test below in a process of its own, which it then kills.
TEST(NginxDownload, ChildDownload) {
  const char* url = std::getenv("ZQV_CHILD_URL");
  if (url == nullptr) GTEST_SKIP() << "runs only as the child of ResumesAfterTheProcessWasKilled";
  DownloadJob job(url, std::stoull(std::getenv("ZQV_CHILD_SIZE")), std::getenv("ZQV_CHILD_SHA256"),
                  std::getenv("ZQV_CHILD_TARGET"));
  job.chunk = kChunk;
  job.workers = 2;
  (void)download_now(job);
}

TEST(NginxDownload, ResumesAfterTheProcessWasKilled) {
  TempDir dir;
  const std::string content = content_of(8 * kChunk);
  zqv::runtime::testing::put(served_folder(dir) / "model.gguf", content);
  LoopbackNginx nginx(dir / "www", dir / "nginx", 2 << 20);
  ASSERT_TRUE(nginx.ready());
  DownloadJob job(nginx.url("model.gguf"), content.size(), sha256_hex(content), dir / "out" / "model.gguf");
  job.chunk = kChunk;

  const pid_t child = ::fork();
  // Must stop here when fork fails: kill with a pid of -1 would signal every process this user may
  // signal.
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("ZQV_CHILD_URL", job.url.c_str(), 1);
    ::setenv("ZQV_CHILD_SIZE", std::to_string(job.size).c_str(), 1);
    ::setenv("ZQV_CHILD_SHA256", job.sha256.c_str(), 1);
    ::setenv("ZQV_CHILD_TARGET", job.target.c_str(), 1);
    ::execl("/proc/self/exe", "child", "--gtest_filter=NginxDownload.ChildDownload", nullptr);
    ::_exit(127);
  }
  std::optional<State> seen;
  // Polls for at most about 10 s (400 times 25 ms); running out is reported by the assertion after
  // the kill.
  for (int i = 0; i < 400 && !(seen && seen->done.size() >= 2); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    seen = load_resume_state(job);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Read again once the child is reaped, since it may have recorded more chunks after the last
  // poll.
  const std::optional<State> kept = load_resume_state(job);
  ASSERT_TRUE(kept && kept->done.size() >= 2) << "the child never recorded two chunks";
  ASSERT_LT(kept->done.size(), 8u) << "the child finished before it was killed";
  const std::size_t requests_before = nginx.ranges().size();

  // The record stores no worker count, so a different one can still continue it.
  job.workers = 6;
  EXPECT_EQ(download_now(job), std::nullopt);
  EXPECT_EQ(zqv::runtime::testing::get(job.target), content);

  const auto ranges = nginx.ranges();
  const std::vector<std::string> after(ranges.begin() + static_cast<std::ptrdiff_t>(requests_before), ranges.end());
  // The killed process's last requests may be logged late, so compare sets:
  // what was fetched again is exactly the chunks the record didn't list.
  std::set<std::string> missing;
  // With chunks 0 and 1 recorded, the first missing range is bytes=2097152-3145727; `end` is
  // exclusive, Range is inclusive.
  for (std::uint64_t i = 0; i < 8; ++i) {
    const auto [first, end] = job.chunk_range(i);
    if (!kept->done.contains(i)) missing.insert("bytes=" + std::to_string(first) + "-" + std::to_string(end - 1));
  }
  EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), missing);
}

}  // namespace
}  // namespace zqv::runtime::download
