/*
 * Wraps POSIX descriptors in a move-only File and turns failed system calls into Results that name
 * the path. The openers hand each new descriptor straight to a File, so an early return can't leak
 * it, and they set O_CLOEXEC so that a program started by exec doesn't inherit it. Whole-file
 * reads open a File and run read_all, which loops over read_some. open_beneath walks a relative
 * path one component at a time, opening each relative to the folder before it.
 */
#include "zqv-core/fs/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zqv-core/fs/os_error.hpp"

namespace zqv::fs {
namespace {

int open_flags(Open how) {
  switch (how) {
    case Open::read: return O_RDONLY;
    // O_EXCL makes the check for an existing name and the creation one step, so two processes
    // can't both create the file.
    case Open::create_new: return O_WRONLY | O_CREAT | O_EXCL;
    case Open::create_or_replace: return O_WRONLY | O_CREAT | O_TRUNC;
    case Open::directory: return O_RDONLY | O_DIRECTORY;
  }
  return O_RDONLY;
}

Error open_error(const std::filesystem::path& path, int err) {
  // O_NOFOLLOW reports a link as ELOOP, whose system text reads oddly here.
  if (err == ELOOP) return Error(fmt::format("couldn't open {}: it is a symbolic link", path.string()));
  return os_error("open", path, err);
}

}  // namespace

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this check, assigning a handle to itself would close the descriptor and then keep its
  // dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> File::read_some(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR means a signal came before any byte was read, so the loop simply reads again.
    if (errno != EINTR) return fail(os_error("read", path_, errno));
  }
}

Result<std::string> File::read_all() {
  std::string out;
  struct stat st {};
  // The size only saves reallocations. The loop below reads until 0 bytes come back, so a file
  // that grows meanwhile, or one that reports size 0 as many in /proc do, is still read to its
  // end.
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ZQV_TRY(std::size_t n, read_some(buffer, sizeof buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

Result<void> File::write_all(std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("write", path_, errno));
    }
    // write may take fewer bytes than asked. If 6 of 10 go out, the next call starts at offset 6
    // with 4 left.
    p += n;
    left -= static_cast<size_t>(n);
  }
  return ok();
}

Result<void> File::sync() {
  if (::fsync(fd_) != 0) return fail(os_error("flush", path_, errno));
  return ok();
}

Result<void> File::close() {
  // fd_ is cleared before the close, so the destructor can't close the same number again after the
  // system has given it to another file. A second call finds -1 and succeeds.
  int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails, so never retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(os_error("close", path_, errno));
  return ok();
}

Result<File> open_file(const std::filesystem::path& path, Open how, unsigned mode) {
  // `mode` counts only when the call creates a file, and the umask narrows it.
  int fd = ::open(path.c_str(), open_flags(how) | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error("open", path, errno));
  return File(fd, path);
}

Result<File> open_no_follow(const std::filesystem::path& path, Open how, unsigned mode) {
  int fd = ::open(path.c_str(), open_flags(how) | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(open_error(path, errno));
  return File(fd, path);
}

Result<File> open_beneath(const File& dir, const std::filesystem::path& relative, Open how, bool create_folders,
                          unsigned mode) {
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
    return fail(fmt::format("refusing the absolute path {}", relative.string()));
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    const std::string& name = part.native();
    // A trailing slash yields an empty component: "a//b/./c/" comes down to a, b, c.
    if (name.empty() || name == ".") continue;
    // Even "a/../b", which would end up inside, is refused. The whole path is checked before the
    // walk, so a refused one has created no folders.
    if (name == "..") return fail(fmt::format("refusing the path {}, which climbs out", relative.string()));
    parts.push_back(name);
  }
  // Reached for "", "." and "./", which name nothing below `dir`.
  if (parts.empty()) return fail(fmt::format("refusing the empty path {}", relative.string()));

  const std::filesystem::path shown = dir.path() / relative;
  File current;  // the folder reached so far; `dir` itself at the start
  // `dir` is borrowed: its descriptor is used for the first step but never moved into `current`,
  // so it stays open for the caller.
  auto current_fd = [&] { return current.is_open() ? current.fd() : dir.fd(); };
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // For "a/b.txt" with Open::create_new, "a" is opened as a folder and only "b.txt" gets the
    // flags of `how`.
    const bool folder = !last || how == Open::directory;
    const char* name = parts[i].c_str();
    // An existing name is accepted here because the openat below still fails unless it is a real
    // folder.
    if (folder && create_folders && ::mkdirat(current_fd(), name, 0777) != 0 && errno != EEXIST)
      return fail(os_error("create the folder", shown, errno));
    int flags = folder ? (O_RDONLY | O_DIRECTORY) : open_flags(how);
    // O_NOFOLLOW guards only the last component of a path, which is why each component gets an
    // openat of its own.
    int fd = ::openat(current_fd(), name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(open_error(shown, errno));
    // The assignment closes the previous folder, which is no longer needed once openat has
    // resolved the name in it.
    current = File(fd, shown);
  }
  return current;
}

Result<void> rename_beneath(const File& dir, const std::string& from, const std::string& to) {
  // Both names are resolved against the open descriptor, so the rename stays in that folder even
  // if its own path is moved meanwhile.
  if (::renameat(dir.fd(), from.c_str(), dir.fd(), to.c_str()) != 0)
    return fail(os_error("rename into", dir.path() / to, errno));
  return {};
}

namespace {

// The seconds are widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
FileIdentity identity_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          S_ISDIR(st.st_mode),
          S_ISLNK(st.st_mode)};
}

}  // namespace

Result<FileIdentity> identity(const File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return fail(os_error("look at", file.path(), errno));
  return identity_from(st);
}

Result<FileIdentity> identity_of(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  // lstat describes the link itself, so is_link can be true only when links aren't followed.
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fail(os_error("look at", path, errno));
  return identity_from(st);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  ZQV_TRY(File file, open_file(path, Open::read));
  return file.read_all();
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOENT also covers a missing parent folder; other failures, such as denied permission, stay
    // errors.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(os_error("open", path, errno));
  }
  ZQV_TRY(std::string bytes, File(fd, path).read_all());
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace zqv::fs
