/*
 * Low-level work on a download's data file: making room for it, writing buffers at an offset, and
 * hashing what is on disk. The file gets its full size at the start, so parts can be written in
 * any order with positioned calls that leave the descriptor's own position alone. A FileDigest
 * carries the SHA-256 and the number of bytes hashed so far; finish_file_digest takes that number
 * as the place to read on from, so bytes added earlier aren't read again. That works only if the
 * pieces were added in file order, from the first byte.
 */
#include "zqv-runtime/download/data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/fs/paths.hpp"

namespace zqv::runtime::download {

// Errors are dropped on purpose: either file may be absent, and failing to remove one doesn't stop
// the attempt on the other.
void remove_partial_files(const DownloadJob& job) {
  std::error_code ignored;
  std::filesystem::remove(job.partial_path(), ignored);
  std::filesystem::remove(job.partial_state_path(), ignored);
}

// The target often doesn't exist yet, so this climbs to the nearest ancestor that does: for
// /data/new/x with only /data present, the answer is for /data.
Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  std::filesystem::path probe = path;
  struct stat st {};
  while (!probe.empty() && ::stat(probe.c_str(), &st) != 0) {
    const std::filesystem::path parent = probe.parent_path();
    // The root is its own parent; emptying the path there ends the loop.
    probe = parent == probe ? std::filesystem::path() : parent;
  }
  // A relative path runs out of parents, "models" having an empty one, and then the current folder
  // is asked.
  if (probe.empty()) probe = ".";
  return fs::free_space(probe);
}

Result<void> prepare_data_file(const std::filesystem::path& path, std::uint64_t size) {
  // Opened without O_TRUNC, so bytes from an earlier attempt survive, and a file that already has
  // the right size isn't changed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fs::os_error("open", path, errno));
  fs::File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(fs::os_error("inspect", path, errno));
  // Growing by truncation allocates nothing: chunks may land in any order
  // and the file stays sparse until they do.
  if (static_cast<std::uint64_t>(st.st_size) != size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    return fail(fs::os_error("resize", path, errno));
  return file.close();
}

// Writes the pieces one after another from `offset`, up to 64 per system call. An empty list, or
// one of empty pieces, succeeds without a call.
Result<void> write_pieces_at(int fd, const std::vector<std::string>& pieces, std::uint64_t offset) {
  constexpr std::size_t kMostAtOnce = 64;
  std::size_t next = 0;  // the first piece not yet written whole
  std::size_t done = 0;  // the bytes of it already written
  for (;;) {
    // Moves past pieces written whole and past empty ones, so the first part of the next call has
    // at least one byte.
    while (next < pieces.size() && done == pieces[next].size()) {
      ++next;
      done = 0;
    }
    if (next == pieces.size()) return ok();
    std::array<iovec, kMostAtOnce> parts{};
    std::size_t count = 0;
    for (std::size_t k = next; k < pieces.size() && count < kMostAtOnce; ++k) {
      const std::size_t skip = k == next ? done : 0;
      if (pieces[k].size() == skip) continue;
      parts[count++] = iovec{const_cast<char*>(pieces[k].data()) + skip, pieces[k].size() - skip};
    }
    const ssize_t n = ::pwritev(fd, parts.data(), static_cast<int>(count), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("couldn't write: " + fs::system_message(errno));
    }
    if (n == 0) return fail("couldn't write: the write wrote zero bytes");
    offset += static_cast<std::uint64_t>(n);
    // Advances by what was really written. With pieces of 3, 0 and 4 bytes and a write of 5, the
    // first takes 3, the empty one takes none, and the third is left with `done` at 2; the next
    // call starts there, with `offset` 5 further on.
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      const std::size_t step = std::min(left, pieces[next].size() - done);
      done += step;
      left -= step;
      if (done == pieces[next].size()) {
        ++next;
        done = 0;
      }
    }
  }
}

FileDigest::FileDigest(DigestObserver also) : also_(std::move(also)) {}

void FileDigest::add(std::string_view piece) {
  // The two digests of one piece run side by side; the piece's buffer is
  // only reused once both are done with it.
  std::thread second;
  if (also_) second = std::thread([this, piece] { also_.update(piece); });
  sha_.update(piece);
  // Joined before `hashed_` moves on, so on return both digests cover the same bytes.
  if (second.joinable()) second.join();
  hashed_ += piece.size();
}

// Sets the count back to 0 together with the hash; otherwise the next read would start in the
// middle of the file with an empty digest.
void FileDigest::restart() {
  sha_ = crypto::Sha256();
  hashed_ = 0;
  if (also_.restart) also_.restart();
}

std::string FileDigest::finish() { return crypto::hex_encode(crypto::digest_bytes(sha_.finish())); }

// Short reads are continued, so a result below `size` means that the file ended there, and 0 that
// `offset` is at or past the end.
Result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("couldn't read: " + fs::system_message(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

HashOutcome finish_file_digest(const std::filesystem::path& path, FileDigest& digest, std::uint64_t total,
                               const async::CancelToken& token, const ProgressSink& sink,
                               std::chrono::milliseconds interval) {
  auto file = fs::open_file(path, fs::Open::read);
  if (!file) return FileFailure{file.error().full_text()};
  std::vector<char> buffer(kHashBuffer);
  auto last_report = std::chrono::steady_clock::now();
  for (;;) {
    if (token.is_cancelled()) return DownloadCancelled{};
    // The read position is the digest's own count, and add moves it on. If 1000 bytes were hashed
    // during the download, the first read starts at 1000.
    auto n = read_at(file->fd(), buffer.data(), buffer.size(), digest.hashed());
    if (!n) return FileFailure{path.string() + ": " + n.error().full_text()};
    if (*n == 0) break;
    digest.add(std::string_view(buffer.data(), *n));
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report >= interval) {
      // `total` is used for this report alone; the loop runs until the file ends. Reports are
      // spaced by `interval` and none is sent at the end, so a small file may finish without one.
      sink(Progress{Phase::verifying, digest.hashed(), total, 0});
      last_report = now;
    }
  }
  return digest.finish();
}

HashOutcome hash_file(const std::filesystem::path& path, std::uint64_t total, const async::CancelToken& token,
                      const ProgressSink& sink, std::chrono::milliseconds interval, DigestObserver also) {
  // A new digest has hashed nothing, so the file is read from its first byte.
  FileDigest digest(std::move(also));
  return finish_file_digest(path, digest, total, token, sink, interval);
}

}  // namespace zqv::runtime::download
