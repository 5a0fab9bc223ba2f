#pragma once
// Resumable downloads: the job (what to fetch, where, in which chunks), the
// resume record beside the partial data (target + ".partial.json"), the
// progress the front end and the tray are told, the status of a download
// in the runtime's events, and the ways a download fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::runtime {

namespace download {

// The resume record: the job's identity when it was written and the chunks
// written completely and flushed.
struct State {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::uint64_t chunk = 0;
  std::set<std::uint64_t> done;
  friend bool operator==(const State&, const State&) = default;
};
inline json::Fields<State> describe(json::Tag<State>) {
  return json::Fields<State>("State")
      .req("url", &State::url)
      .req("size", &State::size)
      .req("sha256", &State::sha256)
      .req("chunk", &State::chunk)
      .req("done", &State::done);
}

}  // namespace download

struct DownloadJob {
  static constexpr std::uint64_t kChunkBytes = 64ull << 20;
  static constexpr std::uint64_t kWorkers = 6;

  std::string url;  // fetched with ranged GET requests
  std::filesystem::path target;
  std::uint64_t size = 0;
  std::string sha256;  // lower case
  std::uint64_t chunk = kChunkBytes;
  std::uint64_t workers = kWorkers;  // chunk fetches in flight; 0 counts as 1

  // The digest is lower-cased (ASCII letters only; nothing checks its form).
  DownloadJob(std::string url, std::uint64_t size, std::string_view sha256, std::filesystem::path target);

  // ceil(size / chunk), at least 1: a file of 0 bytes has one empty chunk.
  std::uint64_t chunk_count() const;
  // Bytes [first, second) of chunk i; only the last chunk can be shorter.
  std::pair<std::uint64_t, std::uint64_t> chunk_range(std::uint64_t i) const;
  // The bytes of the chunks an accepted resume record lists as done.
  std::uint64_t resumed_bytes(const download::State* resume) const;

  std::filesystem::path partial_path() const;        // target + ".partial"
  std::filesystem::path partial_state_path() const;  // target + ".partial.json"
};

// Reads a resume record's text.
Result<download::State> read_resume_record(std::string_view text);
// The resume record to continue from, if there is one that matches the job
// (same size, digest and chunk length; the address may differ) and whose
// data file exists. Chunk indices beyond the job's chunk count are dropped.
std::optional<download::State> load_resume_state(const DownloadJob& job);
// Writes the record (compact) through "<target>.partial.json.tmp" and a rename.
Result<void> save_resume_state(const download::State& state, const DownloadJob& job);

enum class Phase { downloading, verifying, done };
inline json::Names<Phase> describe(json::Tag<Phase>) { return {"downloading", "verifying", "done"}; }

struct Progress {
  Phase phase = Phase::downloading;
  std::uint64_t done = 0;   // resumed bytes plus the bytes of this run
  std::uint64_t total = 0;  // the job's size
  std::uint64_t rate = 0;   // bytes per second; 0 until first measured
  friend bool operator==(const Progress&, const Progress&) = default;
};
inline json::Fields<Progress> describe(json::Tag<Progress>) {
  return json::Fields<Progress>("Progress")
      .req("phase", &Progress::phase)
      .req("done", &Progress::done)
      .req("total", &Progress::total)
      .req("rate", &Progress::rate);
}

// What a download fetches. Read from the front end with json::from_value.
enum class DownloadComponent { model, vision, backend, runtime };
inline json::Names<DownloadComponent> describe(json::Tag<DownloadComponent>) {
  return {"model", "vision", "backend", "runtime"};
}

enum class DownloadState { running, done, cancelled, failed };
inline json::Names<DownloadState> describe(json::Tag<DownloadState>) {
  return {"running", "done", "cancelled", "failed"};
}

// One download job of the runtime's downloader, as the front end sees it.
struct DownloadStatus {
  std::string model_id;
  DownloadComponent component = DownloadComponent::model;
  std::string file;
  DownloadState state = DownloadState::running;
  Progress progress;
  std::optional<Problem> error;
  friend bool operator==(const DownloadStatus&, const DownloadStatus&) = default;
};
inline json::Fields<DownloadStatus> describe(json::Tag<DownloadStatus>) {
  return json::Fields<DownloadStatus>("DownloadStatus")
      .req("modelId", &DownloadStatus::model_id)
      .req("component", &DownloadStatus::component)
      .req("file", &DownloadStatus::file)
      .req("state", &DownloadStatus::state)
      .req("progress", &DownloadStatus::progress)
      .opt("error", &DownloadStatus::error);
}

// Why a download failed.
struct NotEnoughDiskSpace {
  std::uint64_t need_bytes = 0;
  std::uint64_t free_bytes = 0;
};
struct ChecksumMismatch {
  std::string expected;
  std::string got;
};
struct NoRangeSupport {};
struct NetworkFailure {
  std::string text;
};
struct FileFailure {
  std::string text;
};
struct DownloadCancelled {};
using DownloadFailure =
    std::variant<NotEnoughDiskSpace, ChecksumMismatch, NoRangeSupport, NetworkFailure, FileFailure, DownloadCancelled>;

// "not enough disk space: N bytes needed, M free", "checksum mismatch:
// expected X, got Y", ...
std::string download_failure_text(const DownloadFailure& failure);
// "diskFull" {needBytes, freeBytes}, "checksumMismatch", "noRangeSupport",
// "network", "io" or "cancelled"; the text rides as detail where it helps.
Problem download_failure_problem(const DownloadFailure& failure);

}  // namespace zqv::runtime
