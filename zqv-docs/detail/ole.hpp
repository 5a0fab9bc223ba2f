#pragma once
// OLE compound files (the container of .doc, .ppt, .xls and HWP 5.0): the
// whole file in memory, its allocation tables and directory checked, and
// streams read by path. A broken or looping chain gives what was gathered
// up to the fault, never an error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::docs {

inline constexpr std::string_view kStructureDamaged = "The file is damaged: its structure doesn't hold together.";

struct CompoundEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t left = 0xFFFFFFFF;
  std::uint32_t right = 0xFFFFFFFF;
  std::uint32_t child = 0xFFFFFFFF;
  std::uint32_t start = 0;
  std::uint8_t object_type = 0;  // 1 storage, 2 stream, 5 root
};

struct CompoundFile {
  std::string bytes;
  std::vector<std::uint32_t> fat;
  std::vector<std::uint32_t> mini_fat;
  std::vector<CompoundEntry> entries;
  std::string mini_stream;
  std::uint64_t sector_size = 512;
  std::uint64_t mini_cutoff = 4096;
};

// From bytes already in memory (the file reader and the fuzz target).
Result<CompoundFile> parse_compound_file(std::string bytes);
Result<CompoundFile> open_compound_file(const std::filesystem::path& path);

const CompoundEntry* find_compound_entry(const CompoundFile& file, std::string_view path);
// None when there is no such entry or it isn't a stream.
Result<std::optional<std::string>> read_stream(const CompoundFile& file, std::string_view path);
std::string read_sector_chain(const CompoundFile& file, std::uint32_t start, std::optional<std::uint64_t> limit);

Result<std::uint16_t> read_u16_le(std::string_view bytes, std::size_t offset);
Result<std::uint32_t> read_u32_le(std::string_view bytes, std::size_t offset);
Failure structure_damaged();

}  // namespace zqv::docs
