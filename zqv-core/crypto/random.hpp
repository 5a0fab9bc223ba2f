#pragma once
// Random bytes and tokens from the cryptographic generator, for keys, PKCE
// verifiers, OAuth states and identifiers. These never fail: when no secure
// randomness can be had at all the process stops rather than hand out a
// guessable key.

#include <cstddef>
#include <string>

namespace zqv::crypto {

std::string random_bytes(std::size_t count);

// `count` random bytes as 2 * count lowercase hex digits.
std::string random_hex(std::size_t count);

// `count` random bytes in URL-safe base64 without padding (12 bytes give 16 characters).
std::string random_url_token(std::size_t count);

}  // namespace zqv::crypto
