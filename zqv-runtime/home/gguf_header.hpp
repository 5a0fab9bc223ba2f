#pragma once
// The few facts of a GGUF model file's header that a custom model needs.
// A downloaded or user-picked file may be hostile, so the reader is bounded
// in memory and work: it reads through one small buffer, passes over the
// values it doesn't keep by seeking, keeps texts of at most kGgufMaxTextBytes,
// nests arrays at most four deep, and refuses metadata larger than
// kGgufMaxMetadataBytes or with more than kGgufMaxValues values to walk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zqv-core/base/result.hpp"

namespace zqv::runtime::home {

// Keys, "general.name" and "general.architecture".
inline constexpr std::uint64_t kGgufMaxTextBytes = 4096;
// Any other string, passed over unread.
inline constexpr std::uint64_t kGgufMaxStringBytes = 16 * 1024 * 1024;
// Everything from the file's start to the end of the last key-value pair.
inline constexpr std::uint64_t kGgufMaxMetadataBytes = 128 * 1024 * 1024;
// Pairs plus the elements of string and array arrays, which are walked one
// by one (elements of fixed size are passed over in one step).
inline constexpr std::uint64_t kGgufMaxValues = 8 * 1024 * 1024;

struct GgufHeader {
  std::optional<std::uint64_t> context_length;  // the key ending in ".context_length"
  std::optional<std::string> architecture;      // "general.architecture"
  std::optional<std::string> name;              // "general.name"
  friend bool operator==(const GgufHeader&, const GgufHeader&) = default;
};

// "not a GGUF file" without the magic bytes; the file-system error, or a
// sentence about the damage or the limit passed, otherwise.
Result<GgufHeader> read_gguf_header(const std::filesystem::path& path);

}  // namespace zqv::runtime::home
