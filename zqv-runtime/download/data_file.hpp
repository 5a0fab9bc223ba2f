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

#include "zqv-core/async/cancel.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-runtime/download/progress.hpp"
#include "zqv-runtime/state/download.hpp"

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

// Writes all of `bytes` at `offset` with positional writes, retrying an
// interrupted one; a write of zero bytes is an error.
Result<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset);

// Gets every piece of the file in order during the digest pass, for a
// second digest over the same read (a signature's prehash).
using DigestObserver = std::function<void(std::string_view piece)>;

// The lower-case hex SHA-256 of the file, read in kHashBuffer pieces. A
// cancelled token is noticed before every read. `sink` gets a "verifying"
// report at most every `interval`, none within the first one. `also`, when
// set, digests each piece on a second thread while SHA-256 digests it here.
using HashOutcome = std::variant<std::string, FileFailure, DownloadCancelled>;
HashOutcome hash_file(const std::filesystem::path& path, std::uint64_t total, const async::CancelToken& token,
                      const ProgressSink& sink,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(250),
                      const DigestObserver& also = {});

}  // namespace zqv::runtime::download
