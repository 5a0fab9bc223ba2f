#pragma once
// Whole-file reads and an owned file handle, with openers that refuse
// symbolic links (used when unpacking archives into a folder we own).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::fs {

// An open file descriptor, closed when the handle goes away.
class File {
 public:
  File() = default;
  File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The path the file was opened under, for messages.
  const std::filesystem::path& path() const { return path_; }

  // Reads from the current position to the end.
  Result<std::string> read_all();
  // Reads up to `size` bytes; 0 means the end of the file.
  Result<std::size_t> read_some(char* buffer, std::size_t size);
  Result<void> write_all(std::string_view bytes);
  // Flushes data and metadata to the device.
  Result<void> sync();
  // Closes now and reports a failure of the close itself (which can carry a
  // delayed write error); the destructor ignores it.
  Result<void> close();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

enum class Open {
  read,
  create_new,         // write; fails when something already has the name
  create_or_replace,  // write; an existing file is truncated
  directory,          // an existing folder, for open_beneath
};

// Opens a path, following links as usual.
Result<File> open_file(const std::filesystem::path& path, Open how, unsigned mode = 0666);

// Opens a path whose last component must not be a symbolic link. Earlier
// components may still be links; use open_beneath when they are not trusted.
Result<File> open_no_follow(const std::filesystem::path& path, Open how, unsigned mode = 0666);

// Opens `relative` inside the folder `dir` without following any symbolic
// link on the way and without leaving the folder: absolute paths and ".."
// components are refused. With `create_folders`, missing folders on the way
// are made (for Open::directory the last component too).
Result<File> open_beneath(const File& dir, const std::filesystem::path& relative, Open how, bool create_folders = false,
                          unsigned mode = 0666);

// Renames `from` to `to`, both names directly inside the open folder `dir`,
// replacing what `to` names.
Result<void> rename_beneath(const File& dir, const std::string& from, const std::string& to);

// What tells one file apart from another and from its earlier self.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool is_directory = false;
  bool is_link = false;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// Of an open file; of a path, with or without following a final link.
Result<FileIdentity> identity(const File& file);
Result<FileIdentity> identity_of(const std::filesystem::path& path, bool follow_links);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a missing file gives nothing instead of an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace zqv::fs
