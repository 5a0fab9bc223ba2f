#include "zqv-hub/protocol/pairing.hpp"

#include <cstring>

#include "zqv-core/crypto/random.hpp"

namespace zqv::hub {

std::string pairing_code_from(const std::array<std::uint8_t, 6>& bytes) {
  std::string code;
  code.reserve(bytes.size());
  for (std::uint8_t byte : bytes) code.push_back(kPairingAlphabet[byte & 31]);
  return code;
}

std::string make_pairing_code(PendingPairings& pending, std::string_view channel, std::int64_t now_ms) {
  const std::string random = crypto::random_bytes(6);
  std::array<std::uint8_t, 6> bytes{};
  std::memcpy(bytes.data(), random.data(), bytes.size());
  std::string code = pairing_code_from(bytes);
  pending[code] = PendingPairing{std::string(channel), now_ms + kPairingLifetimeMs};
  return code;
}

}  // namespace zqv::hub
