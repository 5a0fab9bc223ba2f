#pragma once
// The few facts of a GGUF model file's header that a custom model needs:
// its architecture, name, training context length and block count. Files of
// version 2 or later are read.
// A downloaded or user-picked file may be hostile, so the reader is bounded
// in memory and work: it reads through one small buffer, passes over the
// values it doesn't keep by seeking, keeps texts of at most kGgufMaxTextBytes,
// nests arrays at most four deep, remembers at most kGgufMaxKeptNumbers
// candidate numbers, and refuses metadata larger than kGgufMaxMetadataBytes or
// with more than kGgufMaxValues values to walk.

#include <cstddef>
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
// "<prefix>.context_length" and "<prefix>.block_count" entries kept until the
// architecture is known (it may come after them); the first of each key.
inline constexpr std::size_t kGgufMaxKeptNumbers = 256;
// Everything from the file's start to the end of the last key-value pair.
inline constexpr std::uint64_t kGgufMaxMetadataBytes = 128 * 1024 * 1024;
// Pairs plus the elements of string and array arrays, which are walked one
// by one (elements of fixed size are passed over in one step).
inline constexpr std::uint64_t kGgufMaxValues = 8 * 1024 * 1024;

// Texts are UTF-8, bad bytes replaced by U+FFFD. The two numbers are those
// of the architecture's own keys ("qwen3.context_length"), so they are known
// only with the architecture.
struct GgufHeader {
  std::optional<std::uint64_t> context_length;  // "<architecture>.context_length"
  std::optional<std::uint64_t> block_count;     // "<architecture>.block_count"
  std::optional<std::string> architecture;      // "general.architecture"
  std::optional<std::string> name;              // "general.name"
  friend bool operator==(const GgufHeader&, const GgufHeader&) = default;
};

// "not a GGUF file" without the magic bytes, "GGUF v<n> is too old" below
// version 2; the file-system error, or a sentence about the damage or the
// limit passed, otherwise (see gguf_cut_short for a file that ends inside
// its header).
Result<GgufHeader> read_gguf_header(const std::filesystem::path& path);

// Tensors of more dimensions than ggml's four are refused beyond this.
inline constexpr std::uint64_t kGgufMaxDimensions = 8;

// Whether the file holds the data of every tensor its tensor table lists, as
// far as the header tells (the data of a tensor whose type's size isn't known
// must at least begin in the file); when it doesn't, the error names the
// tensor that lies furthest past the end. Reads the header and the tensor
// table only, under the header's limits.
Result<void> check_gguf_tensor_data(const std::filesystem::path& path);

// Whether an error of the two readers says the file is cut short: it ends
// inside its header, or before its tensors' data.
bool gguf_cut_short(const Error& error);

}  // namespace zqv::runtime::home
