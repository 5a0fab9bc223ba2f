/*
 * Decides whether a tool's connection may go ahead and remembers what it turned down. Each admit()
 * first spends from the connection limit, then compares the target's canonical address with the
 * allowed list. note() turns the refusals and the stop into text, and can be asked again after
 * every attempt.
 */
#include "zqv-tools/detail/guard.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zqv-tools/addresses.hpp"

namespace zqv::tools {
namespace {

// The authority split into its host and port; none when the port can't be read.
struct Authority {
  // A view into the text that was split, so it is valid only as long as that text.
  std::string_view host;
  std::optional<std::uint16_t> port;
};

std::optional<Authority> split_authority(std::string_view authority) {
  const std::size_t colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: `[::1]` has no port, while `[::1]:80`
  // splits at its last colon.
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos)
    return Authority{authority, std::nullopt};
  std::string_view digits = authority.substr(colon + 1);
  // std::from_chars takes no plus sign, so one is dropped first: `+80` reads as 80. An empty port,
  // trailing characters or a number above 65535 gives none.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Authority{authority.substr(0, colon), port};
}

}  // namespace

NetworkGuard::NetworkGuard(AllowedAddresses allowed, std::uint32_t connection_limit)
    : allowed_(std::move(allowed)), remaining_(connection_limit) {}

bool NetworkGuard::admit(const OutgoingTarget& target) {
  // Refused targets count too. With a limit of 2 the third attempt stops here uncounted, so the
  // note says 2.
  if (remaining_ == 0) {
    stopped_ = true;
    return false;
  }
  --remaining_;
  ++attempts_;

  std::optional<std::string> canonical;
  std::optional<Authority> parts;
  if (target.scheme && !target.authority.empty() && target.authority.find('@') == std::string::npos) {
    parts = split_authority(target.authority);
    if (parts) canonical = format_canonical_address(*target.scheme, parts->host, parts->port);
  }
  // Without a list, or without a canonical form, nothing is admitted.
  if (canonical && allowed_ && std::find(allowed_->begin(), allowed_->end(), *canonical) != allowed_->end())
    return true;

  std::string shown;
  if (canonical) {
    shown = *canonical;
  } else if (!target.authority.empty()) {
    // Only the host: never a user part or password the tool put in.
    std::string_view host = target.authority;
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (std::optional<Authority> split = split_authority(host)) host = split->host;
    shown = std::string(host);
  } else {
    shown = "an address with no host";
  }
  // Each address is kept once, so repeated attempts don't lengthen the note.
  if (std::find(refused_.begin(), refused_.end(), shown) == refused_.end()) refused_.push_back(std::move(shown));
  return false;
}

std::optional<std::string> NetworkGuard::note() const {
  std::vector<std::string> lines;
  if (!refused_.empty()) {
    lines.push_back(fmt::format("Marrowby didn't let this tool connect to {}. It may connect only to {}.",
                                fmt::join(refused_, ", "),
                                fmt::join(allowed_ ? *allowed_ : std::vector<std::string>{}, ", ")));
  }
  if (stopped_) lines.push_back(fmt::format("Marrowby stopped this tool's connections after {} in one go.", attempts_));
  if (lines.empty()) return std::nullopt;
  std::string out = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) out += "\n" + lines[i];
  return out;
}

}  // namespace zqv::tools
