#include "zqv-core/fs/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "zqv-core/fs/os_error.hpp"

namespace zqv::fs {

Result<FileLock> lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error("open", path, errno));
  File file(fd, path);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error("lock", path, errno));
  }
  return FileLock(std::move(file));
}

}  // namespace zqv::fs
