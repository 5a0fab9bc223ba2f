#include "zqv-skills/envelope.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::skills {
namespace {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId id;
  std::string key;  // 32 bytes
};

struct Signature {
  std::string algorithm;  // "Ed" (legacy) or "ED" (pre-hashed)
  KeyId key_id;
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes
};

KeyId key_id_of(std::string_view bytes) {
  KeyId id;
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(bytes[i]);
  return id;
}

std::optional<PublicKey> parse_key(std::string_view text) {
  Result<std::string> bytes = crypto::base64_decode(text);
  if (!bytes || bytes->size() != 42) return std::nullopt;
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::nullopt;
  return PublicKey{key_id_of(std::string_view(*bytes).substr(2, 8)), bytes->substr(10)};
}

std::optional<Signature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 4) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  if (lines.size() < 4) return std::nullopt;
  Result<std::string> sig = crypto::base64_decode(lines[1]);
  if (!sig || sig->size() != 74) return std::nullopt;
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return std::nullopt;
  Result<std::string> global = crypto::base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::nullopt;
  Signature s{sig->substr(0, 2), key_id_of(std::string_view(*sig).substr(2, 8)), sig->substr(10),
              std::string(lines[2].substr(kTrusted.size())), std::move(*global)};
  if (s.algorithm != "Ed" && s.algorithm != "ED") return std::nullopt;
  return s;
}

bool ed25519_verify(const std::string& key, std::string_view message, const std::string& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// The legacy algorithm ("Ed", signed over the raw payload) is refused.
bool verifies(const Signature& sig, const PublicKey& key, const std::string& prehash) {
  if (sig.key_id != key.id || sig.algorithm != "ED") return false;
  if (!ed25519_verify(key.key, prehash, sig.signature)) return false;
  return ed25519_verify(key.key, sig.signature + sig.trusted_comment, sig.global_signature);
}

}  // namespace

std::variant<Opened, EnvelopeError> verify_signed_envelope(std::string_view envelope,
                                                           const std::vector<std::string>& trusted_keys) {
  Result<Envelope> read = json::read<Envelope>(envelope);
  if (!read) return EnvelopeError{Unreadable{"envelope: " + read.error().message()}};
  Result<std::string> payload = crypto::base64_decode(read->payload);
  if (!payload) return EnvelopeError{Unreadable{"payload: " + payload.error().message()}};
  std::vector<PublicKey> keys;
  for (const std::string& text : trusted_keys)
    if (std::optional<PublicKey> key = parse_key(text)) keys.push_back(std::move(*key));
  if (keys.empty()) return EnvelopeError{NoTrustedSignature{}};
  const std::optional<std::string> prehash = blake2b512(*payload);
  if (!prehash) return EnvelopeError{NoTrustedSignature{}};
  for (const std::string& text : read->signatures) {
    const std::optional<Signature> sig = parse_signature(text);
    if (!sig) continue;
    for (const PublicKey& key : keys)
      if (verifies(*sig, key, *prehash)) return Opened{std::move(*payload)};
  }
  return EnvelopeError{NoTrustedSignature{}};
}

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\n') continue;
    const std::string_view piece = text::trim(text.substr(start, i - start));
    if (!piece.empty()) parts.emplace_back(piece);
    start = i + 1;
  }
  return parts;
}

std::string sha256_hex(std::string_view bytes) {
  return crypto::hex_encode(crypto::digest_bytes(crypto::sha256(bytes)));
}

std::string digest_text(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

Result<std::variant<SignedRecord, NeedsNewerApp>> open_signed_manifest(std::string_view bytes,
                                                                       const std::vector<std::string>& trusted_keys,
                                                                       std::string_view file, std::string_view member,
                                                                       std::string_view what) {
  const auto refuse = [file](std::string_view reason) { return fail(Error(fmt::format("{}: {}", file, reason))); };
  auto opened = verify_signed_envelope(bytes, trusted_keys);
  if (auto* error = std::get_if<EnvelopeError>(&opened)) {
    if (auto* unreadable = std::get_if<Unreadable>(error)) return refuse(unreadable->text);
    return refuse("no key of this app signed it");
  }
  const std::string& payload = std::get<Opened>(opened).payload;
  Result<json::Value> value = json::parse(payload);
  if (!value) return refuse(value.error().message());
  if (!value->is_object() || value->size() != 1 || !value->contains(member))
    return fail(Error(fmt::format("{} isn't {}", file, what)));
  json::Value& record = value->at(member);
  if (record.is_object()) {
    auto schema = record.find("schema");
    if (schema != record.end() && schema->is_number_unsigned() && schema->get<std::uint64_t>() > 1)
      return std::variant<SignedRecord, NeedsNewerApp>{NeedsNewerApp{}};
  }
  return std::variant<SignedRecord, NeedsNewerApp>{SignedRecord{std::move(record), digest_text(payload)}};
}

}  // namespace zqv::skills
