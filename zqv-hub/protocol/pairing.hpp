#pragma once
// Pairing codes: the short code a chat user sends to the chat app to pair it
// with this computer. Codes wait, in memory only, for ten minutes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zqv::hub {

// Capital letters without I and O, and the digits 2 to 9: nothing to misread.
inline constexpr std::string_view kPairingAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::int64_t kPairingLifetimeMs = 600000;

struct PendingPairing {
  std::string channel;
  std::int64_t expires_at_ms = 0;  // milliseconds since the Unix epoch

  // Still usable at `now_ms`.
  bool open_at(std::int64_t now_ms) const { return now_ms < expires_at_ms; }
};

// Code -> what it was made for.
using PendingPairings = std::unordered_map<std::string, PendingPairing>;

// Six characters, one per byte: the byte's low five bits pick the character,
// so each is equally likely.
std::string pairing_code_from(const std::array<std::uint8_t, 6>& bytes);

// A fresh code from the system's random generator, stored for `channel`
// until now + 10 minutes (replacing an entry under the same code).
std::string make_pairing_code(PendingPairings& pending, std::string_view channel, std::int64_t now_ms);

}  // namespace zqv::hub
