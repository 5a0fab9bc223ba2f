#pragma once
// An advisory lock between processes: an exclusive lock on a small lock file
// beside the data it guards, held while the handle lives. Threads of one
// process still need their own mutex; the lock file orders processes.

#include <filesystem>
#include <optional>

#include "zqv-core/base/result.hpp"
#include "zqv-core/fs/file.hpp"

namespace zqv::fs {

class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(File file) : file_(std::move(file)) {}

 private:
  File file_;  // closing the file drops the lock
};

// Creates `path` when missing and waits for the exclusive lock on it.
Result<FileLock> lock_file(const std::filesystem::path& path);

// Creates `path` when missing and takes the exclusive lock on it if it is
// free; none when another holder has it.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

}  // namespace zqv::fs
