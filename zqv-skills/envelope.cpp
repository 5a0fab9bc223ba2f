/*
 * Opens signed manifests in a fixed order: the envelope is read, its payload decoded, the
 * signatures checked over the decoded bytes, and only then is the payload parsed as JSON. Failures
 * travel as values, and `open_signed_manifest` turns them into messages that name the file. The
 * digest is taken over the same bytes the signatures cover.
 */
#include "zqv-skills/envelope.hpp"

#include <fmt/format.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/minisign.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::skills {

std::variant<Opened, EnvelopeError> verify_signed_envelope(std::string_view envelope,
                                                           const std::vector<std::string>& trusted_keys) {
  Result<Envelope> read = json::read<Envelope>(envelope);
  if (!read) return EnvelopeError{Unreadable{"envelope: " + read.error().message()}};
  Result<std::string> payload = crypto::base64_decode(read->payload);
  if (!payload) return EnvelopeError{Unreadable{"payload: " + payload.error().message()}};
  // The payload is moved out only after it has verified, so the caller gets exactly the bytes that
  // were checked.
  if (crypto::minisign::verify_any(*payload, read->signatures, trusted_keys)) return Opened{std::move(*payload)};
  return EnvelopeError{NoTrustedSignature{}};
}

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed like the others. For "a, b" it
  // takes "a" at 1, drops an empty piece at 2 and takes "b" at 4, the size of the text.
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
    return refuse(kSignedByNoTrustedKey);
  }
  // Refers into `opened`, which has to live until the digest is made at the end.
  const std::string& payload = std::get<Opened>(opened).payload;
  Result<json::Value> value = json::parse(payload);
  if (!value) return refuse(value.error().message());
  // Exactly one member is accepted, so a second key beside the right one is refused too. The check
  // also guarantees that `at` below finds its member.
  if (!value->is_object() || value->size() != 1 || !value->contains(member))
    return fail(Error(fmt::format("{} isn't {}", file, what)));
  json::Value& record = value->at(member);
  if (record.is_object()) {
    auto schema = record.find("schema");
    // Looked at before the record's other fields, so a newer layout is reported as newer and not
    // as broken. Schema 2 ends here, while 1, -1, 1.5, "2" or no schema at all go on into the
    // returned record for the caller to judge.
    if (schema != record.end() && schema->is_number_unsigned() && schema->get<std::uint64_t>() > 1)
      return std::variant<SignedRecord, NeedsNewerApp>{NeedsNewerApp{}};
  }
  // The digest covers the payload's bytes, not the parsed value, so a change in spacing alone
  // gives another digest. Moving the record out of `value` doesn't touch `payload`.
  return std::variant<SignedRecord, NeedsNewerApp>{SignedRecord{std::move(record), digest_text(payload)}};
}

}  // namespace zqv::skills
