#pragma once
// Reading a file's first bytes with the system's own error text on failure.

#include <cstdint>
#include <filesystem>
#include <string>

#include "zqv-core/base/result.hpp"

namespace zqv::docs {

// At most `max_bytes` bytes from the start of the file; the error is the
// system's description alone ("No such file or directory").
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// One read of at most `max_bytes` (the head used to tell a file's kind).
Result<std::string> read_head(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace zqv::docs
