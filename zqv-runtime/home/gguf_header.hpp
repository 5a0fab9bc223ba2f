#pragma once
// The few facts of a GGUF model file's header that a custom model needs.
// The header is read with checked sizes and a bound on array nesting, so a
// damaged or hostile file gives an error, never a huge allocation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zqv-core/base/result.hpp"

namespace zqv::runtime::home {

struct GgufHeader {
  std::optional<std::uint64_t> context_length;  // the key ending in ".context_length"
  std::optional<std::string> architecture;      // "general.architecture"
  std::optional<std::string> name;              // "general.name"
  friend bool operator==(const GgufHeader&, const GgufHeader&) = default;
};

// "not a GGUF file" without the magic bytes; the file-system error, or a
// message about the damage, otherwise.
Result<GgufHeader> read_gguf_header(const std::filesystem::path& path);

}  // namespace zqv::runtime::home
