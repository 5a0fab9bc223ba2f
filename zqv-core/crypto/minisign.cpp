/*
 * Parses minisign public keys and signatures and checks them with Ed25519 over a BLAKE2b-512 hash
 * of the message. The parsers check decoded sizes before cutting out fields and return nullopt for
 * a text of another shape. verify_any joins the steps: it reads the keys, hashes the message once
 * and tries the signatures against the keys until one pair passes. A caller can also feed
 * Blake2b512 piece by piece and hand the result to verifies_prehashed.
 */
#include "zqv-core/crypto/minisign.hpp"

#include <openssl/evp.h>

#include "zqv-core/crypto/base64.hpp"

namespace zqv::crypto::minisign {
namespace {

// Does not check the length of `bytes`; callers check the decoded size first and pass an 8-byte
// slice.
KeyId key_id_of(std::string_view bytes) {
  KeyId id;
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(bytes[i]);
  return id;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\n')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// Returns views into `text`, which must outlive them, and ignores whatever follows the first
// `most` lines. A final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text, std::size_t most) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < most) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

// A failure inside OpenSSL counts as a signature that does not verify.
bool ed25519_verify(const std::string& key, std::string_view message, const std::string& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest type is null because Ed25519 does its own hashing; OpenSSL then takes the whole
  // message in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view base64_line) {
  Result<std::string> bytes = base64_decode(trim_line(base64_line));
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  if (!bytes || bytes->size() != 42) return std::nullopt;
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::nullopt;
  return PublicKey{key_id_of(std::string_view(*bytes).substr(2, 8)), bytes->substr(10)};
}

std::optional<PublicKey> parse_public_key_file(std::string_view text) {
  text = trim_line(text);
  // Declared out here because `text` and the lines cut from it may view this string until the key
  // is parsed.
  std::string decoded;
  if (!text.starts_with("untrusted comment:")) {
    Result<std::string> bytes = base64_decode(text);
    if (!bytes) return parse_public_key(text);
    decoded = std::move(*bytes);
    text = decoded;
  }
  const std::vector<std::string_view> lines = lines_of(text, 2);
  if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) return parse_public_key(lines[1]);
  return std::nullopt;
}

std::optional<Signature> parse_signature(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text, 4);
  if (lines.size() < 4) return std::nullopt;
  Result<std::string> sig = base64_decode(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74) return std::nullopt;
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return std::nullopt;
  Result<std::string> global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::nullopt;
  // The trusted comment keeps its inner and trailing spaces, since its exact bytes are part of
  // what the global signature covers.
  Signature s{sig->substr(0, 2), key_id_of(std::string_view(*sig).substr(2, 8)), sig->substr(10),
              std::string(lines[2].substr(kTrusted.size())), std::move(*global)};
  if (s.algorithm != "Ed" && s.algorithm != "ED") return std::nullopt;
  return s;
}

std::optional<Signature> parse_signature_any(std::string_view text) {
  // Text that does not parse as it stands is tried once more as base64 around a whole signature
  // file.
  if (std::optional<Signature> plain = parse_signature(text)) return plain;
  Result<std::string> decoded = base64_decode(trim_line(text));
  if (!decoded) return std::nullopt;
  return parse_signature(*decoded);
}

std::optional<std::string> blake2b512(std::string_view bytes) {
  Blake2b512 hash;
  hash.update(bytes);
  return hash.finish();
}

struct Blake2b512::Impl {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  // True while the hash can take input. A failed step or a finish clears it, after which update
  // does nothing and finish returns nullopt.
  bool ok = false;
};

Blake2b512::Blake2b512() : impl_(std::make_unique<Impl>()) {
  impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx.get(), EVP_blake2b512(), nullptr) == 1;
}
// Defaulted here, where Impl is complete. A moved-from hash has no Impl left, so it may only be
// destroyed or assigned to.
Blake2b512::~Blake2b512() = default;
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;

void Blake2b512::update(std::string_view bytes) {
  if (impl_->ok) impl_->ok = EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Blake2b512::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!impl_->ok || EVP_DigestFinal_ex(impl_->ctx.get(), digest, &size) != 1) return std::nullopt;
  // The context cannot be finalised twice, so a second call returns nullopt.
  impl_->ok = false;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

bool verifies_prehashed(const Signature& sig, const PublicKey& key, std::string_view prehash) {
  // Only "ED", the prehashed form, is accepted; a signature marked "Ed" parses but returns false
  // here.
  if (sig.key_id != key.id || sig.algorithm != "ED") return false;
  if (!ed25519_verify(key.key, prehash, sig.signature)) return false;
  // The global signature covers the first signature's bytes followed by the trusted comment, so a
  // changed comment fails too.
  return ed25519_verify(key.key, sig.signature + sig.trusted_comment, sig.global_signature);
}

bool verify_any(std::string_view message, const std::vector<std::string>& signatures,
                const std::vector<std::string>& key_lines) {
  std::vector<PublicKey> keys;
  for (const std::string& text : key_lines)
    if (std::optional<PublicKey> key = parse_public_key(text)) keys.push_back(std::move(*key));
  // Key lines that do not parse are skipped; with none left, nothing can verify.
  if (keys.empty()) return false;
  const std::optional<std::string> prehash = blake2b512(message);
  if (!prehash) return false;
  for (const std::string& text : signatures) {
    const std::optional<Signature> sig = parse_signature(text);
    // An unreadable signature does not stop the ones after it from being tried.
    if (!sig) continue;
    for (const PublicKey& key : keys)
      if (verifies_prehashed(*sig, key, *prehash)) return true;
  }
  return false;
}

}  // namespace zqv::crypto::minisign
