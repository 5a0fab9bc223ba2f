/*
 * Does the chunk arithmetic of a download job, keeps the record that lets it continue later, and
 * words its failures. load_resume_state accepts a record just when it matches the job, and its
 * result can then go to resumed_bytes for the starting count. Each failure kind has its own case
 * in two visitors, one giving text and one a Problem.
 */
#include "zqv-records/state/download.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/text/ascii.hpp"

namespace zqv::runtime {
namespace {

using text::ascii_lower;

// Keeps the existing extension: "model.bin" becomes "model.bin.partial".
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Merges several lambdas into one overload set for std::visit. With no catch-all case, a new
// failure kind won't compile until it has its own.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

DownloadJob::DownloadJob(std::string url, std::uint64_t size, std::string_view sha256, std::filesystem::path target)
    : url(std::move(url)), target(std::move(target)), size(size), sha256(ascii_lower(sha256)) {}

std::uint64_t DownloadJob::chunk_count() const {
  if (chunk == 0) return 1;
  // Quotient plus a remainder test, since adding chunk - 1 to size first could wrap. With 64 MiB
  // chunks, 150 MiB gives 2 + 1 = 3 and 128 MiB gives 2.
  return std::max<std::uint64_t>(1, size / chunk + (size % chunk != 0 ? 1 : 0));
}

std::pair<std::uint64_t, std::uint64_t> DownloadJob::chunk_range(std::uint64_t i) const {
  // For the same 150 MiB, chunk 2 runs from 128 to 150 MiB; a chunk 3 would be clamped to an empty
  // range.
  const std::uint64_t first = std::min(size, i * chunk);
  const std::uint64_t end = (i + 1) * chunk;
  return {first, std::min(size, end)};
}

std::uint64_t DownloadJob::resumed_bytes(const download::State* resume) const {
  if (resume == nullptr) return 0;
  std::uint64_t total = 0;
  // A set lists no index twice, so no chunk counts double: 0 and 2 of those 150 MiB give 64 + 22 =
  // 86 MiB.
  for (const std::uint64_t i : resume->done) {
    if (i >= chunk_count()) continue;
    const auto [first, end] = chunk_range(i);
    total += end - first;
  }
  return total;
}

std::filesystem::path DownloadJob::partial_path() const { return with_suffix(target, ".partial"); }

std::filesystem::path DownloadJob::partial_state_path() const { return with_suffix(target, ".partial.json"); }

Result<download::State> read_resume_record(std::string_view text) { return json::read<download::State>(text); }

std::optional<download::State> load_resume_state(const DownloadJob& job) {
  Result<std::string> bytes = fs::read_file(job.partial_state_path());
  if (!bytes) return std::nullopt;
  Result<download::State> state = read_resume_record(*bytes);
  if (!state) return std::nullopt;
  // An index means a byte offset only under the same chunk length, and old data is of use only for
  // the same content.
  if (state->size != job.size || state->sha256 != job.sha256 || state->chunk != job.chunk) return std::nullopt;
  // Without the data file the record would claim bytes that aren't there.
  if (!has_metadata(job.partial_path())) return std::nullopt;
  // A record naming chunks the job doesn't have would make the byte count
  // overshoot and those chunks be skipped for nothing.
  std::erase_if(state->done, [&](std::uint64_t i) { return i >= job.chunk_count(); });
  return std::move(state).value();
}

// An index belongs in done only after its data is flushed, because a later load believes the
// record without reading the data.
Result<void> save_resume_state(const download::State& state, const DownloadJob& job) {
  ZQV_TRY(const std::string text, json::write_compact(state));
  fs::WriteOptions options;
  options.temp = fs::TempName::append_tmp;
  return fs::write_atomic(job.partial_state_path(), text, options);
}

std::string download_failure_text(const DownloadFailure& failure) {
  // std::visit needs one return type from all cases, hence the std::string around the plain
  // literals.
  return std::visit(
      Overloaded{
          [](const NotEnoughDiskSpace& f) {
            return "not enough disk space: " + std::to_string(f.need_bytes) + " bytes needed, " +
                   std::to_string(f.free_bytes) + " free";
          },
          [](const ChecksumMismatch& f) { return "checksum mismatch: expected " + f.expected + ", got " + f.got; },
          [](const NoRangeSupport&) { return std::string("the server doesn't support ranged downloads"); },
          [](const NetworkFailure& f) { return f.text; },
          [](const FileFailure& f) { return f.text; },
          [](const DownloadCancelled&) { return std::string("cancelled"); },
      },
      failure);
}

Problem download_failure_problem(const DownloadFailure& failure) {
  return std::visit(Overloaded{
                        [](const NotEnoughDiskSpace& f) {
                          return Problem("diskFull")
                              .with_u64_param("needBytes", f.need_bytes)
                              .with_u64_param("freeBytes", f.free_bytes);
                        },
                        [&](const ChecksumMismatch&) {
                          return Problem("checksumMismatch").with_detail(download_failure_text(failure));
                        },
                        [](const NoRangeSupport&) { return Problem("noRangeSupport"); },
                        [](const NetworkFailure& f) { return Problem("network").with_detail(f.text); },
                        [](const FileFailure& f) { return Problem("io").with_detail(f.text); },
                        [](const DownloadCancelled&) { return Problem("cancelled"); },
                    },
                    failure);
}

}  // namespace zqv::runtime
