#include "zqv-runtime/download/data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/fs/paths.hpp"

namespace zqv::runtime::download {

void remove_partial_files(const DownloadJob& job) {
  std::error_code ignored;
  std::filesystem::remove(job.partial_path(), ignored);
  std::filesystem::remove(job.partial_state_path(), ignored);
}

Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  std::filesystem::path probe = path;
  struct stat st {};
  while (!probe.empty() && ::stat(probe.c_str(), &st) != 0) {
    const std::filesystem::path parent = probe.parent_path();
    probe = parent == probe ? std::filesystem::path() : parent;
  }
  if (probe.empty()) probe = ".";
  return fs::free_space(probe);
}

Result<void> prepare_data_file(const std::filesystem::path& path, std::uint64_t size) {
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

Result<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("couldn't write: " + fs::system_message(errno));
    }
    if (n == 0) return fail("couldn't write: the write wrote zero bytes");
    written += static_cast<std::size_t>(n);
  }
  return {};
}

HashOutcome hash_file(const std::filesystem::path& path, std::uint64_t total, const async::CancelToken& token,
                      const ProgressSink& sink, std::chrono::milliseconds interval, const DigestObserver& also) {
  auto file = fs::open_file(path, fs::Open::read);
  if (!file) return FileFailure{file.error().full_text()};
  crypto::Sha256 hash;
  std::vector<char> buffer(kHashBuffer);
  std::uint64_t hashed = 0;
  auto last_report = std::chrono::steady_clock::now();
  for (;;) {
    if (token.is_cancelled()) return DownloadCancelled{};
    auto n = file->read_some(buffer.data(), buffer.size());
    if (!n) return FileFailure{n.error().full_text()};
    if (*n == 0) break;
    const std::string_view piece(buffer.data(), *n);
    // The two digests of one piece run side by side; the piece's buffer is
    // only reused once both are done with it.
    std::thread second;
    if (also) second = std::thread([&also, piece] { also(piece); });
    hash.update(piece);
    if (second.joinable()) second.join();
    hashed += *n;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report >= interval) {
      sink(Progress{Phase::verifying, hashed, total, 0});
      last_report = now;
    }
  }
  return crypto::hex_encode(crypto::digest_bytes(hash.finish()));
}

}  // namespace zqv::runtime::download
