#pragma once
// The files beside a download's target: the ".partial" data file written at
// chunk offsets, its removal, the free-space test's volume query and the
// final digest.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/async/cancel.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-records/state/download.hpp"
#include "zqv-runtime/download/progress.hpp"

namespace zqv::runtime::download {

inline constexpr std::size_t kHashBuffer = 4 << 20;

// Deletes the data file, then the resume record; neither failure matters
// (a missing file least of all). A leftover ".partial.json.tmp" stays.
void remove_partial_files(const DownloadJob& job);

// Bytes available to this user on the volume of `path`, or of its nearest
// existing ancestor ("." when none exists).
Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// Opens or creates the data file without truncating it and gives it exactly
// `size` bytes: a new file grows without writing anything (it stays
// sparse), a stale longer one is cut back.
Result<void> prepare_data_file(const std::filesystem::path& path, std::uint64_t size);

// Writes all of `pieces`, one after another, from `offset` on with
// positional gathering writes, carrying on after a short or interrupted one;
// a write of zero bytes is an error.
Result<void> write_pieces_at(int fd, const std::vector<std::string>& pieces, std::uint64_t offset);

// A second digest over the same bytes as the SHA-256 (a signature's
// prehash): `update` gets every piece in order; `restart` drops what it got
// when the digest has to begin again.
struct DigestObserver {
  std::function<void()> restart;
  std::function<void(std::string_view piece)> update;
  explicit operator bool() const { return static_cast<bool>(update); }
};

// The digest of a data file's first `hashed` bytes, carried on piece by piece.
class FileDigest {
 public:
  explicit FileDigest(DigestObserver also = {});
  std::uint64_t hashed() const { return hashed_; }
  // The next piece of the file; `also` digests it on a second thread
  // meanwhile.
  void add(std::string_view piece);
  // Back to an empty digest.
  void restart();
  // The lower-case hex SHA-256 of the bytes added.
  std::string finish();

 private:
  crypto::Sha256 sha_;
  DigestObserver also_;
  std::uint64_t hashed_ = 0;
};

// Carries `digest` on from its position to the end of the file, read in
// kHashBuffer pieces, and gives the lower-case hex SHA-256. A cancelled token
// is noticed before every read. `sink` gets a "verifying" report at most
// every `interval`, none within the first one.
using HashOutcome = std::variant<std::string, FileFailure, DownloadCancelled>;
HashOutcome finish_file_digest(const std::filesystem::path& path, FileDigest& digest, std::uint64_t total,
                               const async::CancelToken& token, const ProgressSink& sink,
                               std::chrono::milliseconds interval = std::chrono::milliseconds(250));
// The same for a whole file.
HashOutcome hash_file(const std::filesystem::path& path, std::uint64_t total, const async::CancelToken& token,
                      const ProgressSink& sink, std::chrono::milliseconds interval = std::chrono::milliseconds(250),
                      DigestObserver also = {});

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
Result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset);

}  // namespace zqv::runtime::download
