#pragma once
// A large file of varied bytes for download tests and benchmarks (not all
// zeros, so nothing along the way can shortcut it). Link zqv_core_crypto.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"

namespace zqv::test {

// Writes `mib` MiB to `path` and returns their SHA-256 in lower-case hex.
inline std::string write_varied_file(const std::filesystem::path& path, std::uint64_t mib) {
  std::ofstream out(path, std::ios::binary);
  crypto::Sha256 hash;
  std::string block(1 << 20, '\0');
  std::uint32_t x = 1;
  for (std::uint64_t m = 0; m < mib; ++m) {
    for (char& c : block) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    hash.update(block);
  }
  return crypto::hex_encode(crypto::digest_bytes(hash.finish()));
}

}  // namespace zqv::test
