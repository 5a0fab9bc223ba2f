#include "zqv-core/crypto/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "zqv-core/fs/file.hpp"

namespace zqv::crypto {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Impl() { reset(); }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  void reset() {
    // Failure here means OpenSSL couldn't allocate or lost SHA-256 itself;
    // a wrong digest would be worse than stopping.
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length) != 1 || length != digest.size()) std::abort();
  impl_->reset();
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

Result<Sha256Digest> sha256_file(const std::filesystem::path& path) {
  ZQV_TRY(fs::File file, fs::open_file(path, fs::Open::read));
  Sha256 hash;
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    ZQV_TRY(std::size_t n, file.read_some(buffer.data(), buffer.size()));
    if (n == 0) return hash.finish();
    hash.update(std::string_view(buffer.data(), n));
  }
}

}  // namespace zqv::crypto
