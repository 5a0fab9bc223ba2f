/*
 * Takes an exclusive flock on a lock file, created when missing, and returns the open File inside
 * a FileLock, whose end closes the descriptor and frees the lock.
 */
#include "zqv-core/fs/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "zqv-core/fs/os_error.hpp"

namespace zqv::fs {

namespace {

Result<File> open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error("open", path, errno));
  return File(fd, path);
}

}  // namespace

Result<FileLock> lock_file(const std::filesystem::path& path) {
  ZQV_TRY(File file, open_lock_file(path));
  // A signal can interrupt the wait, so EINTR goes back to waiting.
  while (::flock(file.fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error("lock", path, errno));
  }
  return FileLock(std::move(file));
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  ZQV_TRY(File file, open_lock_file(path));
  while (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is an expected answer, not an error; `file` closes on return.
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return fail(os_error("lock", path, errno));
  }
  return std::optional<FileLock>(FileLock(std::move(file)));
}

}  // namespace zqv::fs
