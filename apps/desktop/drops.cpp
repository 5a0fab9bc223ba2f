#include "apps/desktop/drops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zqv::desktop {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Failure drop_refused(DropRefusal refusal) {
  // A name of the enum's own table: writing it can't fail.
  const Result<json::Value> name = json::to_value(refusal);
  return fail(name->get<std::string>());
}

}  // namespace

void Dropped::record_drop(std::string_view window_label, const std::vector<std::filesystem::path>& paths) {
  if (window_label != "main") return;
  std::set<std::filesystem::path> fresh(paths.begin(), paths.end());
  std::lock_guard lock(mutex_);
  paths_ = std::move(fresh);
}

Result<std::string> Dropped::take_file(std::string_view text) {
  const std::filesystem::path path(text);
  {
    std::lock_guard lock(mutex_);
    if (paths_.erase(path) == 0) return drop_refused(DropRefusal::not_dropped);
  }

  // Only a regular file is read: a FIFO would hold the reading thread until
  // someone writes to it, and a device may never end or may act on opening.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return drop_refused(DropRefusal::unreadable);
  if (!S_ISREG(info.st_mode)) return drop_refused(DropRefusal::not_file);
  if (static_cast<std::uint64_t>(info.st_size) > limit_) return drop_refused(DropRefusal::too_large);

  // Opened without waiting and looked at again, in case the path was
  // swapped for something else since.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return drop_refused(DropRefusal::unreadable);
  if (::fstat(file.get(), &info) != 0) return drop_refused(DropRefusal::unreadable);
  if (!S_ISREG(info.st_mode)) return drop_refused(DropRefusal::not_file);

  // Read at most one byte past the limit, so a file that grows (or a device
  // with no end) cannot make us read without bound.
  const std::size_t bound = static_cast<std::size_t>(limit_) + 1;
  std::string bytes;
  bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, bound));
  std::size_t filled = 0;
  while (filled < bound) {
    if (filled == bytes.size()) bytes.resize(std::min(bound, bytes.size() * 2 + 4096));
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return drop_refused(DropRefusal::unreadable);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  if (bytes.size() > limit_) return drop_refused(DropRefusal::too_large);
  return bytes;
}

}  // namespace zqv::desktop
