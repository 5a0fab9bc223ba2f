/*
 * Wraps POSIX file calls for reading contents, stamping a file's identity and computing a
 * checksum. The readers hold their descriptor in an Fd, so each return path closes it, and they
 * retry a read that a signal interrupted. Reading functions report failure with the system's
 * message, while stamp_of and file_checksum give an empty optional.
 */
#include "zqv-docs/detail/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "zqv-core/fs/os_error.hpp"

namespace zqv::docs {
namespace {

// Owns one descriptor. Copying is disabled because two owners would close the same number twice; a
// negative value, from a failed open, is never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Failure system_failure(int err) { return fail(fs::system_message(err)); }

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return system_failure(errno);
  std::string out;
  char buffer[65536];
  while (out.size() < max_bytes) {
    // Asks for no more than is left: with a limit of 100000, a full first read of 65536 is
    // followed by a request for 34464. A longer file is cut at the limit and still counts as
    // success.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, max_bytes - out.size()));
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_head(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return system_failure(errno);
  std::string out(max_bytes, '\0');
  ssize_t n;
  do {
    n = ::read(fd.get(), out.data(), max_bytes);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return system_failure(errno);
  // The read may return fewer bytes than asked for, so the zero padding after them is cut off; an
  // empty file gives an empty string.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so the stamp is that of the target; directories and devices get
  // none.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::int64_t wall_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

std::optional<std::uint32_t> file_checksum(const std::filesystem::path& path, std::uint64_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string block(1 << 16, '\0');
  uLong crc = ::crc32(0, nullptr, 0);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // A file over the limit gives no checksum rather than one of its first part; a file of exactly
    // max_bytes still gets one.
    if (total > max_bytes) return std::nullopt;
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace zqv::docs
