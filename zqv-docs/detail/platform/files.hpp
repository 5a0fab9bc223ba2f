#pragma once
// Reading a file's first bytes with the system's own error text on failure,
// and what tells whether a file has changed since it was last read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zqv-core/base/result.hpp"

namespace zqv::docs {

// At most `max_bytes` bytes from the start of the file; the error is the
// system's description alone ("No such file or directory").
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// One read of at most `max_bytes` (the head used to tell a file's kind).
Result<std::string> read_head(const std::filesystem::path& path, std::size_t max_bytes);

// A regular file as the system sees it: a rewrite changes at least one field,
// except one within the file system's time step that keeps the size.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::int64_t changed_ns = 0;   // status change, since the epoch
  bool operator==(const FileStamp&) const = default;
};

// None when the path can't be looked at or isn't a regular file.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// The wall clock in nanoseconds since the epoch, as file times are kept.
std::int64_t wall_clock_ns();

// CRC-32 of the whole file; none when it can't be read or is over `max_bytes`.
std::optional<std::uint32_t> file_checksum(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace zqv::docs
