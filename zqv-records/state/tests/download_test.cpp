/*
 * Pins how a download is cut into chunks, how its resume record is read, saved and accepted, and
 * what the progress, status and failure records look like as text. Expected JSON is written out in
 * full, so a changed key, field order or wording fails here. One test works on files in a
 * temporary folder; the others run on values and text alone. Compact text keeps the declared field
 * order, while the value form sorts its keys.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/state/download.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::get;
using testing::put;
using ::testing::StartsWith;

// 64 * 1024 * 1024 bytes, the chunk size a job is expected to choose by itself, as none is passed
// to it.
constexpr std::uint64_t kChunk = 67108864;

TEST(DownloadJob, ChunksAndDigest) {
  // One byte over a chunk makes the smallest possible second chunk. Only ASCII letters of the
  // digest are lowered: "ABC" changes and "Ö" stays.
  const DownloadJob job("https://h/f", kChunk + 1, "ABCdef-Ö", "/m/f.gguf");
  EXPECT_EQ(job.sha256, "abcdef-Ö");
  EXPECT_EQ(job.chunk, kChunk);
  EXPECT_EQ(job.workers, 6u);
  EXPECT_EQ(job.chunk_count(), 2u);
  EXPECT_EQ(job.chunk_range(0), (std::pair<std::uint64_t, std::uint64_t>{0, kChunk}));
  // Ranges exclude their end, so this last one covers a single byte.
  EXPECT_EQ(job.chunk_range(1), (std::pair<std::uint64_t, std::uint64_t>{kChunk, kChunk + 1}));
  EXPECT_EQ(job.partial_path(), "/m/f.gguf.partial");
  EXPECT_EQ(job.partial_state_path(), "/m/f.gguf.partial.json");

  // An empty file still counts as one chunk, with an empty range, while an exact multiple of the
  // chunk size gets no extra chunk at its end.
  const DownloadJob empty("u", 0, "d", "/m/e");
  EXPECT_EQ(empty.chunk_count(), 1u);
  EXPECT_EQ(empty.chunk_range(0), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(DownloadJob("u", 2 * kChunk, "d", "/m/e").chunk_count(), 2u);

  // Chunk 1 is the one-byte chunk and counts 1; index 7 lies beyond the job's two chunks and adds
  // nothing.
  download::State state{"u", job.size, job.sha256, kChunk, {1, 7}};
  EXPECT_EQ(job.resumed_bytes(&state), 1u);
  EXPECT_EQ(job.resumed_bytes(nullptr), 0u);
}

TEST(ResumeRecord, ReadingRules) {
  const struct {
    const char* text;
    const char* error;  // the message's start; empty: it reads
  } cases[] = {
      {R"({"url": "u", "size": 1, "sha256": "d", "chunk": 64, "done": [3, 1, 3], "x": null})", ""},
      {R"(["u", 1, "d", 64, []])", ""},
      {R"(["u", 1, "d", 64])", "invalid length 4, expected struct State with 5 elements"},
      {R"({"url": "u", "size": 1, "sha256": "d", "chunk": 64})", "missing field `done`"},
      {R"({"url": "u", "size": -1, "sha256": "d", "chunk": 64, "done": []})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"url": "u", "size": 1, "sha256": "d", "chunk": 64, "done": [1.0]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"url": "u", "url": "v", "size": 1, "sha256": "d", "chunk": 64, "done": []})", "duplicate field `url`"},
  };
  for (const auto& c : cases) {
    Result<download::State> r = read_resume_record(c.text);
    // The streamed message is evaluated only when the expectation fails, so error() isn't asked of
    // a successful result.
    if (std::string_view(c.error).empty()) EXPECT_TRUE(r) << c.text << ": " << r.error().message();
    else EXPECT_THAT(r ? "(read)" : r.error().message(), StartsWith(c.error)) << c.text;
  }
  // The text lists 3, 1, 3; the set drops the repeat.
  EXPECT_EQ(read_resume_record(cases[0].text)->done, (std::set<std::uint64_t>{1, 3}));
}

TEST(ResumeRecord, AcceptedOnlyForTheSameFile) {
  testing::TempDir dir;
  const DownloadJob job("https://h/new-address", 5 * kChunk, "AB12", dir / "model.gguf");
  // The record carries another address than the job and is accepted further down, because size,
  // digest and chunk size agree. Its digest is lower case, as the job lowers "AB12" to "ab12".
  ASSERT_TRUE(save_resume_state(download::State{"https://h/old-address", job.size, "ab12", kChunk, {3, 1}}, job));
  EXPECT_EQ(get(job.partial_state_path()),
            R"({"url":"https://h/old-address","size":335544320,"sha256":"ab12","chunk":67108864,"done":[1,3]})");
  EXPECT_FALSE(std::filesystem::exists(dir / "model.gguf.partial.json.tmp"));
  EXPECT_FALSE(load_resume_state(job));  // no data file yet

  // An empty data file is enough: acceptance asks that it exists, not how long it is.
  put(job.partial_path(), "");
  std::optional<download::State> accepted = load_resume_state(job);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->done, (std::set<std::uint64_t>{1, 3}));
  EXPECT_EQ(job.resumed_bytes(&*accepted), 2 * kChunk);

  // Replaces the record and leaves the data file in place, so the cases up to the last differ from
  // a match only in what they pass.
  const auto record = [&](std::uint64_t size, std::string sha, std::uint64_t chunk, std::set<std::uint64_t> done) {
    return save_resume_state(download::State{"u", size, std::move(sha), chunk, std::move(done)}, job);
  };
  // Five chunks have the indexes 0 to 4, so 5 and 99 are dropped and the rest of the record is
  // still used.
  ASSERT_TRUE(record(job.size, "ab12", kChunk, {0, 4, 5, 99}));
  EXPECT_EQ(load_resume_state(job)->done, (std::set<std::uint64_t>{0, 4}));
  ASSERT_TRUE(record(job.size, "ab12", kChunk / 2, {0}));
  EXPECT_FALSE(load_resume_state(job));
  ASSERT_TRUE(record(job.size + 1, "ab12", kChunk, {0}));
  EXPECT_FALSE(load_resume_state(job));
  // The digest is compared exactly; upper case in the record isn't lowered to match.
  ASSERT_TRUE(record(job.size, "AB12", kChunk, {0}));
  EXPECT_FALSE(load_resume_state(job));
  // A record without "done" doesn't read, which gives none, so the caller sees no resume state.
  put(job.partial_state_path(), R"({"url": "u", "size": 1, "sha256": "ab12", "chunk": 67108864})");
  EXPECT_FALSE(load_resume_state(job));
}

TEST(Progress, TextAndValueForms) {
  const Progress p{Phase::downloading, 134217728, 4294967296, 52428800};
  EXPECT_EQ(json::write_compact(p).value(),
            R"({"phase":"downloading","done":134217728,"total":4294967296,"rate":52428800})");
  EXPECT_EQ(testing::value_text(p), R"({"done":134217728,"phase":"downloading","rate":52428800,"total":4294967296})");
  EXPECT_EQ(json::write_compact(Phase::verifying).value(), R"("verifying")");
}

TEST(DownloadStatus, FormsAndComponentReading) {
  DownloadStatus s{"qwen",
                   DownloadComponent::vision,
                   "mmproj-F16.gguf",
                   DownloadState::failed,
                   Progress{Phase::downloading, 1, 2, 0},
                   Problem("network").with_detail("reset")};
  EXPECT_EQ(
      json::write_compact(s).value(),
      R"({"modelId":"qwen","component":"vision","file":"mmproj-F16.gguf","state":"failed",)"
      R"("progress":{"phase":"downloading","done":1,"total":2,"rate":0},"error":{"code":"network","detail":"reset"}})");
  s.error.reset();
  EXPECT_EQ(testing::value_text(s),
            R"({"component":"vision","error":null,"file":"mmproj-F16.gguf","modelId":"qwen",)"
            R"("progress":{"done":1,"phase":"downloading","rate":0,"total":2},"state":"failed"})");
  // The error was reset above, so this also checks that an absent one survives the round trip.
  EXPECT_EQ(json::read<DownloadStatus>(json::write_compact(s).value()).value(), s);

  // A component reads from its plain name or from a map with that name as its single key and null
  // as the value. Names are case-sensitive.
  const auto component = &testing::value_error<DownloadComponent>;
  EXPECT_EQ(component(R"("vision")"), "(read)");
  EXPECT_EQ(component(R"({"vision": null})"), "(read)");
  EXPECT_EQ(component(R"("Vision")"),
            "unknown variant `Vision`, expected one of `model`, `vision`, `backend`, `runtime`");
  EXPECT_EQ(component(R"({"vision": 1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(component("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(component("3"), "invalid type: integer `3`, expected string or map");
}

// Disk space figures travel as params, sorted by key, so "freeBytes" precedes "needBytes" although
// the struct is filled the other way round. Checksum, network and file failures put their text in
// "detail"; the other two carry only a code.
TEST(DownloadFailure, TextsAndProblems) {
  const struct {
    DownloadFailure failure;
    const char* text;
    const char* problem;
  } cases[] = {
      {NotEnoughDiskSpace{5000, 12}, "not enough disk space: 5000 bytes needed, 12 free",
       R"({"code":"diskFull","params":{"freeBytes":12,"needBytes":5000}})"},
      {ChecksumMismatch{"aa", "bb"}, "checksum mismatch: expected aa, got bb",
       R"({"code":"checksumMismatch","detail":"checksum mismatch: expected aa, got bb"})"},
      {NoRangeSupport{}, "the server doesn't support ranged downloads", R"({"code":"noRangeSupport"})"},
      {NetworkFailure{"connection reset"}, "connection reset", R"({"code":"network","detail":"connection reset"})"},
      {FileFailure{"disk is read-only"}, "disk is read-only", R"({"code":"io","detail":"disk is read-only"})"},
      {DownloadCancelled{}, "cancelled", R"({"code":"cancelled"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_failure_text(c.failure), c.text);
    EXPECT_EQ(json::write_compact(download_failure_problem(c.failure)).value(), c.problem);
  }
}

}  // namespace
}  // namespace zqv::runtime
