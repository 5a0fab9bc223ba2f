/*
 * Settles unequal lengths and empty texts before CRYPTO_memcmp, which reads the same count from
 * both sides.
 */
#include "zqv-core/crypto/compare.hpp"

#include <openssl/crypto.h>

namespace zqv::crypto {

bool secret_equals(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  if (given.empty()) return true;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace zqv::crypto
