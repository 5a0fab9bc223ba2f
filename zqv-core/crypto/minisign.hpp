#pragma once
// Minisign public keys and signatures (Ed25519 over the BLAKE2b-512 of the
// message, the "ED" form; the legacy "Ed" form over the raw message is
// refused). Signed envelopes and update artifacts are both checked here.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::crypto::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId id{};
  std::string key;  // 32 bytes
};

struct Signature {
  std::string algorithm;  // "Ed" (legacy) or "ED" (pre-hashed)
  KeyId key_id{};
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes
};

// The key line of a public key file (base64 of 42 bytes).
std::optional<PublicKey> parse_public_key(std::string_view base64_line);
// A whole public key file ("untrusted comment: ..." then the key line), or
// that file's text in base64, as updater configurations carry it.
std::optional<PublicKey> parse_public_key_file(std::string_view text);

// A signature file's text: comment, signature, trusted comment, global signature.
std::optional<Signature> parse_signature(std::string_view text);
// The same file's text in base64, as update feeds carry it; a plain text is
// taken as is.
std::optional<Signature> parse_signature_any(std::string_view text);

// BLAKE2b-512, whole or piece by piece (for files too large to hold).
std::optional<std::string> blake2b512(std::string_view bytes);
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(Blake2b512&&) noexcept;
  Blake2b512& operator=(Blake2b512&&) noexcept;
  void update(std::string_view bytes);
  // The 64-byte digest; none when the hash could not be computed.
  std::optional<std::string> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when `sig` is a pre-hashed signature by `key` over the message whose
// BLAKE2b-512 is `prehash`, and its trusted comment is signed too.
bool verifies_prehashed(const Signature& sig, const PublicKey& key, std::string_view prehash);

// True when one of the signature texts verifies over `message` with one of
// the key lines; texts that can't be read are skipped.
bool verify_any(std::string_view message, const std::vector<std::string>& signatures,
                const std::vector<std::string>& key_lines);

}  // namespace zqv::crypto::minisign
