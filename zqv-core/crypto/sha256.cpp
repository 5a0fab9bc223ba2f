#include "zqv-core/crypto/sha256.hpp"

// OpenSSL's own SHA-256 functions, not its EVP interface: they run the same
// code (with the processor's SHA instructions) but need none of the provider
// and configuration set-up that EVP does once per process, which costs the
// window 3.5 MiB of memory at start for the few digests it takes there. The
// functions are marked deprecated in OpenSSL 3 in favour of EVP, and kept
// (the warning is silenced here rather than by OpenSSL's macro, which works
// only where this is the first file to include an OpenSSL header).
#include <openssl/sha.h>

#include "zqv-core/fs/file.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zqv::crypto {

struct Sha256::Impl {
  SHA256_CTX context;
  Impl() { reset(); }
  void reset() { SHA256_Init(&context); }  // fills in constants: it can't fail
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) { SHA256_Update(&impl_->context, bytes.data(), bytes.size()); }

Sha256Digest Sha256::finish() {
  static_assert(std::tuple_size_v<Sha256Digest> == SHA256_DIGEST_LENGTH);
  Sha256Digest digest{};
  SHA256_Final(digest.data(), &impl_->context);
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

#pragma GCC diagnostic pop
