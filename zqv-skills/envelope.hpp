#pragma once
// Signed envelopes: a document in base64 with Minisign signatures, opened
// against a list of trusted public keys. The add-on catalog, skill pack
// manifests and tool manifests are all stored this way.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::skills {

struct Envelope {
  std::string payload;                  // base64, standard alphabet, strict
  std::vector<std::string> signatures;  // Minisign signature texts
};
inline json::Fields<Envelope> describe(json::Tag<Envelope>) {
  return json::Fields<Envelope>("Envelope").req("payload", &Envelope::payload).req("signatures", &Envelope::signatures);
}

// Why an envelope was not opened. Callers word the two kinds differently.
struct Unreadable {
  std::string text;  // "envelope: ..." or "payload: ..."
};
struct NoTrustedSignature {};
using EnvelopeError = std::variant<Unreadable, NoTrustedSignature>;

struct Opened {
  std::string payload;  // the decoded document, never the envelope text
};

// The payload when a signature of the pre-hashed algorithm ("ED") verifies
// with a trusted key (legacy "Ed" signatures are refused); malformed keys
// and signatures are skipped silently.
std::variant<Opened, EnvelopeError> verify_signed_envelope(std::string_view envelope,
                                                           const std::vector<std::string>& trusted_keys);

// A signed manifest file ("pack.json", "tool.json"): an envelope whose payload
// is one JSON object holding only `member`, a record with a "schema" number.
struct SignedRecord {
  json::Value record;  // the value of `member`, not yet read as a record
  std::string digest;  // "sha256:" of the payload bytes: what a person approves
};
// A manifest for a newer version of the app; callers word it themselves.
struct NeedsNewerApp {};

// The reason a manifest signed by no trusted key is refused with, after its file's name.
inline constexpr std::string_view kSignedByNoTrustedKey = "no key of this app signed it";

// Opens a signed manifest. Refusals begin with the file name: "<file>: " and
// the envelope's or the JSON reader's reason, "<file>: no key of this app
// signed it", or "<file> isn't <what>" when the payload has another shape. A
// record whose schema is a whole number above 1 is for a newer app, whatever
// else is wrong with it.
Result<std::variant<SignedRecord, NeedsNewerApp>> open_signed_manifest(std::string_view bytes,
                                                                       const std::vector<std::string>& trusted_keys,
                                                                       std::string_view file, std::string_view member,
                                                                       std::string_view what);

// The non-empty pieces of a key list split at commas, blanks and line feeds,
// each trimmed of white space.
std::vector<std::string> split_comma_list(std::string_view text);

// SHA-256 as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

// "sha256:" + sha256_hex.
std::string digest_text(std::string_view bytes);

}  // namespace zqv::skills
