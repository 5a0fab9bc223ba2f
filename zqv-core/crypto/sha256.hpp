#pragma once
// SHA-256 of a byte string, of a stream of pieces, or of a whole file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// The digest of the file's content, read in pieces so size doesn't matter.
Result<Sha256Digest> sha256_file(const std::filesystem::path& path);

// Incremental hashing: update() with each piece, then finish() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything given so far; the object then starts afresh.
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest's bytes as a string, for the hex and base64 encoders.
inline std::string_view digest_bytes(const Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace zqv::crypto
