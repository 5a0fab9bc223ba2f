// Whole downloads against a misbehaving file server on 127.0.0.1, with
// small chunks so that every path of a multi-chunk file is cheap to reach.

#include "zqv-runtime/download/downloader.hpp"

#include <gtest/gtest.h>

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/http/tests/loopback_fixture.hpp"
#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/download/data_file.hpp"
#include "zqv-runtime/download/tests/faulty_file_server.hpp"
#include "zqv-runtime/download/tests/progress_log.hpp"

namespace zqv::runtime::download {
namespace {

using testing::Fault;
using testing::FaultyFileServer;
using Kind = Fault::Kind;
using zqv::runtime::testing::put;
using zqv::runtime::testing::TempDir;

std::string read_back(const std::filesystem::path& path) { return zqv::runtime::testing::get(path); }

std::string sha256_hex(std::string_view bytes) {
  return crypto::hex_encode(crypto::digest_bytes(crypto::sha256(bytes)));
}

// Bytes that differ from chunk to chunk, so a misplaced chunk shows.
std::string content_of(std::size_t size) {
  std::string out(size, '\0');
  // Byte 0 is 'a' and byte 1000 is 'a' + 7001 % 26, an 'h': each chunk of 1000 starts seven
  // letters further round the alphabet than the one before.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return out;
}

// The Range headers expected for these chunk indexes at a chunk length of 1000. Range ends are
// inclusive and the last is cut to the file: chunk 4 of 4500 bytes gives min(4500, 5000) - 1, so
// "bytes=4000-4499".
std::vector<std::string> ranges_of(std::initializer_list<int> chunks, std::uint64_t size = 4500) {
  std::vector<std::string> out;
  for (int i : chunks)
    out.push_back("bytes=" + std::to_string(i * 1000) + "-" +
                  std::to_string(std::min<std::uint64_t>(size, (i + 1) * 1000) - 1));
  return out;
}

// Several workers may send their requests in any order, so tests compare sorted copies. For the
// offsets 0 to 4000 used here, text order is also numeric order, which lets ranges_of stay
// unsorted.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Googletest builds a new fixture for each test, so a test may change `tuning` or fill `reports`
// without touching the next one. Rows inside one test do share them, along with `dir`.
class Downloads : public http::testing::Loopback {
 protected:
  // 4500 bytes in chunks of 1000: four whole chunks and a short last one.
  const std::string content = content_of(4500);

  // Size and digest come from `body`, so a job agrees with what the server holds until a test
  // changes a field. Three workers let chunks overlap; tests that depend on chunk order set
  // `workers` to 1.
  DownloadJob job_for(const http::Server& server, std::string_view body, std::string name = "models/m.gguf") {
    DownloadJob job(url(server, "/file"), body.size(), sha256_hex(body), dir / name);
    job.chunk = 1000;
    job.workers = 3;
    return job;
  }

  // Gives nullopt on success. The context is put together at each call, so changes to `tuning`
  // count if they are made before it.
  std::optional<DownloadFailure> download(const DownloadJob& job, async::CancelToken token = {}) {
    return run(download_file(DownloadContext{client, blocking, tuning}, job, std::move(token), reports.sink()));
  }

  // Members are destroyed in reverse order, so the pool has joined its thread before `dir` goes.
  TempDir dir;
  boost::asio::thread_pool blocking{1};
  http::Client client = make_client();
  // A chunk gets six attempts, with waits that start at 1 ms so retries cost little time. The zero
  // margin keeps the free-space check down to the file's own bytes.
  DownloadTuning tuning{.max_attempts = 6,
                        .retry_base_delay = std::chrono::milliseconds(1),
                        .progress_interval = std::chrono::milliseconds(5),
                        .free_space_margin = 0};
  testing::ProgressLog reports;
};

TEST_F(Downloads, FetchesEveryChunkVerifiesAndReplacesTheTarget) {
  FaultyFileServer files(content);
  const http::Server& server = serve(files.router());
  DownloadJob job = job_for(server, content);
  std::filesystem::create_directories(job.target.parent_path());
  // With a target already in place, the test shows that a finished download replaces it and
  // doesn't just create one.
  put(job.target, "an older file");

  EXPECT_EQ(download(job), std::nullopt);

  EXPECT_EQ(read_back(job.target), content);
  EXPECT_FALSE(std::filesystem::exists(job.partial_path()));
  EXPECT_FALSE(std::filesystem::exists(job.partial_state_path()));
  EXPECT_EQ(sorted(files.ranges()), ranges_of({0, 1, 2, 3, 4}));

  const auto seen = reports.seen();
  // The first and last reports are checked apart, so there must be at least two.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), (Progress{Phase::downloading, 0, 4500, 0}));
  EXPECT_EQ(seen.back(), (Progress{Phase::done, 4500, 4500, 0}));
  // Reports come from more than one thread, so their order isn't a given. The flag stays set from
  // the first verifying report on, and a downloading report after it fails the test.
  bool verifying = false;
  for (const Progress& p : seen) {
    verifying = verifying || p.phase == Phase::verifying;
    EXPECT_FALSE(verifying && p.phase == Phase::downloading) << "a downloading report after verifying began";
    EXPECT_LE(p.done, p.total);
  }
}

TEST_F(Downloads, CreatesTheMissingFolder) {
  FaultyFileServer files(content);
  const http::Server& server = serve(files.router());
  // None of a, b and c exists, and unlike the tests that place side files, this one doesn't create
  // the parent itself.
  DownloadJob job = job_for(server, content, "a/b/c/m.gguf");
  EXPECT_EQ(download(job), std::nullopt);
  EXPECT_EQ(read_back(job.target), content);
}

TEST_F(Downloads, ResumeFetchesOnlyTheMissingChunksAndStartsFromTheResumedBytes) {
  FaultyFileServer files(content);
  const http::Server& server = serve(files.router());
  DownloadJob job = job_for(server, content);
  std::filesystem::create_directories(job.target.parent_path());
  // Chunks 0 and 2 are on disk; the record was written while the file came
  // from another address, which doesn't matter.
  std::string partial(4500, '\0');
  // The other three chunks stay zero bytes, so a run that skipped one of them would end with the
  // wrong digest.
  partial.replace(0, 1000, content.substr(0, 1000));
  partial.replace(2000, 1000, content.substr(2000, 1000));
  put(job.partial_path(), partial);
  ASSERT_TRUE(save_resume_state(State{"http://mirror.example/m.gguf", 4500, job.sha256, 1000, {0, 2}}, job));

  EXPECT_EQ(download(job), std::nullopt);

  EXPECT_EQ(read_back(job.target), content);
  EXPECT_EQ(sorted(files.ranges()), ranges_of({1, 3, 4}));
  // The first report already counts the two kept chunks, 2 * 1000 bytes, instead of starting at 0.
  EXPECT_EQ(reports.seen().front(), (Progress{Phase::downloading, 2000, 4500, 0}));
}

TEST_F(Downloads, AStaleRecordIsDroppedAndTheFileStartsOver) {
  FaultyFileServer files(content);
  const http::Server& server = serve(files.router());
  DownloadJob job = job_for(server, content);
  std::filesystem::create_directories(job.target.parent_path());
  put(job.partial_path(), std::string(9000, 'x'));  // longer than the file, and wrong
  ASSERT_TRUE(save_resume_state(State{job.url, 4500, job.sha256, 500, {0, 1, 2}}, job));  // other chunk length

  EXPECT_EQ(download(job), std::nullopt);
  EXPECT_EQ(read_back(job.target), content);
  // The record listed three chunks as done, but at length 500 instead of the job's 1000, so none
  // of them counts and all five are fetched. The comparison above also shows that nothing past
  // byte 4500 was left over from the longer partial file.
  EXPECT_EQ(files.ranges().size(), 5u);
}

TEST_F(Downloads, ARecordListingEveryChunkOnlyVerifies) {
  FaultyFileServer files(content);
  const http::Server& server = serve(files.router());
  DownloadJob job = job_for(server, content);
  std::filesystem::create_directories(job.target.parent_path());
  put(job.partial_path(), content);
  ASSERT_TRUE(save_resume_state(State{job.url, 4500, job.sha256, 1000, {0, 1, 2, 3, 4}}, job));

  EXPECT_EQ(download(job), std::nullopt);
  EXPECT_TRUE(files.ranges().empty());
  EXPECT_EQ(read_back(job.target), content);
  // With no chunk missing, the run must go straight to verifying, without a single downloading
  // report.
  for (const Progress& p : reports.seen()) EXPECT_NE(p.phase, Phase::downloading);
}

// Zero bytes make zero chunks, so there is nothing to ask the server for, yet the target must
// still appear with length 0.
TEST_F(Downloads, AnEmptyFileMakesNoRequest) {
  FaultyFileServer files("");
  const http::Server& server = serve(files.router());
  DownloadJob job = job_for(server, "");
  EXPECT_EQ(download(job), std::nullopt);
  EXPECT_TRUE(files.ranges().empty());
  EXPECT_TRUE(std::filesystem::exists(job.target));
  EXPECT_EQ(std::filesystem::file_size(job.target), 0u);
}

TEST_F(Downloads, PassingFaultsAreRetriedFromTheChunksFirstByte) {
  struct Row {
    const char* name;
    Fault fault;
  };
  for (const Row& row : std::vector<Row>{
           {"short body", {Kind::short_body}},
           {"extra bytes", {Kind::extra_bytes}},
           {"drop mid-chunk", {Kind::drop_after, 400}},
           {"server error", {Kind::status, 0, 503}},
       }) {
    SCOPED_TRACE(row.name);
    // Chunk 1 fails twice, then is served.
    const std::string faulty = ranges_of({1})[0];
    // `earlier` counts requests for the same range, so the other chunks don't use up the faults: 0
    // and 1 fail, 2 is served. That makes the three requests counted below.
    FaultyFileServer files(content, [&](const std::string& range, int earlier) {
      return range == faulty && earlier < 2 ? row.fault : Fault{};
    });
    const http::Server& server = serve(files.router());
    // Each row gets its own folder, so the target and side files of one row can't help the next.
    DownloadJob job = job_for(server, content, std::string(row.name) + "/m.gguf");

    EXPECT_EQ(download(job), std::nullopt);
    EXPECT_EQ(read_back(job.target), content);
    const auto ranges = files.ranges();
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), faulty), 3);
  }
}

TEST_F(Downloads, TheDigestIsOfTheBytesKeptNotOfAnAttemptThatWasRedone) {
  // The first chunk's first attempt sends wrong bytes and drops; the retry,
  // well after the digest could have read them, sends the right ones. The
  // reverse (right bytes first, then wrong ones) must fail the check.
  for (const bool wrong_first : {true, false}) {
    SCOPED_TRACE(wrong_first ? "wrong bytes first" : "wrong bytes in the retry");
    const std::string first = ranges_of({0})[0];
    // Wrong bytes first: attempt 0 sends 600 altered bytes and drops, then the retry sends the
    // true chunk. Wrong bytes in the retry: attempt 0 sends 600 true bytes and drops, then the
    // retry sends all 1000 with the first 600 altered. The retry's bytes are the ones that count
    // both times.
    FaultyFileServer files(content, [&](const std::string& range, int earlier) {
      if (range != first) return Fault{};
      if (earlier == 0) return Fault{wrong_first ? Kind::altered_drop : Kind::drop_after, 600};
      return wrong_first ? Fault{} : Fault{Kind::altered_head, 600};
    });
    const http::Server& server = serve(files.router());
    tuning.retry_base_delay = std::chrono::milliseconds(25);
    DownloadJob job = job_for(server, content, wrong_first ? "a/m.gguf" : "b/m.gguf");
    job.workers = 1;  // the first chunk is fetched before the others
    const std::optional<DownloadFailure> failure = download(job);
    if (wrong_first) {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_EQ(read_back(job.target), content);
    } else {
      ASSERT_TRUE(failure.has_value());
      // A digest that had kept the first attempt's 600 true bytes would match here and accept a
      // damaged file, so the mismatch is the proof that it was begun again.
      EXPECT_TRUE(std::holds_alternative<ChecksumMismatch>(*failure));
    }
  }
}

TEST_F(Downloads, AChunkThatKeepsFailingEndsTheRunAndKeepsTheFinishedChunks) {
  struct Row {
    const char* name;
    Fault fault;
    std::string text;
  };
  // The short body lacks one byte: 999 bytes from 2000 on reach up to 2998, so the text names 2999
  // as the byte where the connection closed.
  for (const Row& row : std::vector<Row>{
           {"not found", {Kind::status, 0, 404}, "HTTP 404 Not Found for bytes 2000-2999"},
           {"short body", {Kind::short_body}, "connection closed at byte 2999 of 2000-2999"},
           {"extra bytes", {Kind::extra_bytes}, "server sent more than bytes 2000-2999"},
       }) {
    SCOPED_TRACE(row.name);
    const std::string faulty = ranges_of({2})[0];
    FaultyFileServer files(content,
                           [&](const std::string& range, int) { return range == faulty ? row.fault : Fault{}; });
    const http::Server& server = serve(files.router());
    DownloadJob job = job_for(server, content, std::string(row.name) + "/m.gguf");
    job.workers = 1;  // chunks in order: 0 and 1 finish before 2 fails

    const auto failure = download(job);
    ASSERT_TRUE(failure.has_value());
    ASSERT_TRUE(std::holds_alternative<NetworkFailure>(*failure)) << download_failure_text(*failure);
    EXPECT_EQ(download_failure_text(*failure), row.text);
    const auto ranges = files.ranges();
    // Six is `max_attempts` from the fixture; the 404 is tried as often as the broken bodies.
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), faulty), 6);
    // A lone worker reaches chunk 3 only after chunk 2, so even one request for it would mean that
    // the failure didn't end the run.
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ranges_of({3})[0]), 0) << "the run went on after the failure";
    const auto kept = load_resume_state(job);
    ASSERT_TRUE(kept.has_value());
    // Both finished chunks stay in the record, so a later run can resume with them.
    EXPECT_EQ(kept->done, (std::set<std::uint64_t>{0, 1}));
    EXPECT_FALSE(std::filesystem::exists(job.target));
  }
}

TEST_F(Downloads, ARangeAnsweredWithTheWholeFile) {
  FaultyFileServer files(content, [](const std::string&, int) { return Fault{Kind::ignore_range}; });
  const http::Server& server = serve(files.router());

  // Several chunks: unusable, and not retried.
  DownloadJob many = job_for(server, content, "many/m.gguf");
  many.workers = 1;
  const auto failure = download(many);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(std::holds_alternative<NoRangeSupport>(*failure));
  // One worker and no retry make this exactly one request; more workers could have sent theirs
  // before the first answer came.
  EXPECT_EQ(files.ranges().size(), 1u);

  // One chunk: the whole body is that chunk.
  DownloadJob one = job_for(server, content, "one/m.gguf");
  // 8000 is more than the 4500 bytes of the file, so chunk 0 spans all of it, and the whole-file
  // answer holds just the bytes that were asked for.
  one.chunk = 8000;
  EXPECT_EQ(download(one), std::nullopt);
  EXPECT_EQ(read_back(one.target), content);
}

TEST_F(Downloads, AWrongDigestDeletesTheSideFiles) {
  FaultyFileServer files(content);
  const http::Server& server = serve(files.router());
  DownloadJob job = job_for(server, content);
  // The digest of other bytes lets every chunk arrive as it should, so that only the final check
  // can fail.
  job.sha256 = sha256_hex("something else");

  const auto failure = download(job);
  ASSERT_TRUE(failure.has_value());
  ASSERT_TRUE(std::holds_alternative<ChecksumMismatch>(*failure));
  EXPECT_EQ(std::get<ChecksumMismatch>(*failure).got, sha256_hex(content));
  // If the side files stayed, the next run would find every chunk listed, fetch nothing and fail
  // the same check again.
  EXPECT_FALSE(std::filesystem::exists(job.partial_path()));
  EXPECT_FALSE(std::filesystem::exists(job.partial_state_path()));
  EXPECT_FALSE(std::filesystem::exists(job.target));
}

TEST_F(Downloads, TooLittleFreeSpaceFetchesNothing) {
  FaultyFileServer files(content);
  const http::Server& server = serve(files.router());
  DownloadJob job = job_for(server, content);
  // 2^62 bytes is more than a disk has free, and adding the 4500 of the file still fits in 64
  // bits.
  tuning.free_space_margin = std::uint64_t(1) << 62;

  const auto failure = download(job);
  ASSERT_TRUE(failure.has_value());
  ASSERT_TRUE(std::holds_alternative<NotEnoughDiskSpace>(*failure));
  EXPECT_EQ(std::get<NotEnoughDiskSpace>(*failure).need_bytes, 4500 + (std::uint64_t(1) << 62));
  EXPECT_TRUE(files.ranges().empty());
  // The space check comes before the partial file is created, so a refused download leaves none
  // behind.
  EXPECT_FALSE(std::filesystem::exists(job.partial_path()));
}

TEST_F(Downloads, CancellingStopsAtOnceAndKeepsTheRecord) {
  auto release = gate();
  // Chunk 1 gets no answer while the download runs, so cancelling is what ends it.
  const std::string held = ranges_of({1})[0];
  FaultyFileServer files(
      content, [&](const std::string& range, int) { return range == held ? Fault{Kind::hold} : Fault{}; }, release);
  const http::Server& server = serve(files.router());
  DownloadJob job = job_for(server, content);
  job.workers = 1;
  async::CancelSource cancel;
  std::thread canceller([&] {
    // One worker takes the chunks in order, so the second request is the one for chunk 1, and
    // chunk 0 is finished by the time the cancel comes.
    eventually([&] { return files.ranges().size() >= 2; });
    cancel.cancel();
  });

  const auto failure = download(job, cancel.token());
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  canceller.join();
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(std::holds_alternative<DownloadCancelled>(*failure));
  const auto kept = load_resume_state(job);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->done, (std::set<std::uint64_t>{0}));
}

TEST_F(Downloads, CancellingDuringARetryWaitEndsAtOnce) {
  FaultyFileServer files(content, [](const std::string&, int) { return Fault{Kind::status, 0, 503}; });
  const http::Server& server = serve(files.router());
  DownloadJob job = job_for(server, content);
  // With an hour between attempts, the test can finish in good time only if cancelling cuts the
  // wait short.
  tuning.retry_base_delay = std::chrono::hours(1);
  async::CancelSource cancel;
  std::thread canceller([&] {
    eventually([&] { return !files.ranges().empty(); });
    cancel.cancel();
  });
  const auto failure = download(job, cancel.token());
  canceller.join();
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(std::holds_alternative<DownloadCancelled>(*failure));
}

TEST(DownloadError, CarriesItsProblem) {
  const Error error = download_error_into_error(NotEnoughDiskSpace{10, 4});
  const Problem* problem = error.find_problem();
  ASSERT_NE(problem, nullptr);
  // The different numbers 10 and 4 would show the two parameters being swapped.
  EXPECT_EQ(*problem, Problem("diskFull").with_u64_param("needBytes", 10).with_u64_param("freeBytes", 4));
}

}  // namespace
}  // namespace zqv::runtime::download
