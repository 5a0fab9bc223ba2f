#pragma once
// Byte ranges: the Range header a client sends and the Content-Range header
// a 206 (Partial Content) answer carries. A server that ignores Range
// answers 200 with the whole body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::http {

inline constexpr int kPartialContent = 206;

// "bytes=first-last" (last inclusive), or "bytes=first-" without a last byte.
std::string byte_range(std::uint64_t first, std::optional<std::uint64_t> last = std::nullopt);

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;              // inclusive
  std::optional<std::uint64_t> total;  // absent for "/*"
};

// Reads "bytes first-last/total" (or "/*"); none when malformed or when
// last < first or last >= total.
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace zqv::http
