#pragma once
// The outbound network guard of one run: every request a tool makes is
// counted against the run's connection budget and let through only to the
// addresses its manifest grants; what was refused becomes a note for the agent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::tools {

using AllowedAddresses = std::shared_ptr<const std::vector<std::string>>;

// The parts of an outgoing request the guard looks at.
struct OutgoingTarget {
  std::optional<std::string> scheme;  // "https", "http", or another the tool named
  std::string authority;              // host and optional port as the request has them
};

class NetworkGuard {
 public:
  NetworkGuard(AllowedAddresses allowed, std::uint32_t connection_limit);

  // Whether the request may be sent; a refusal is remembered for the note.
  bool admit(const OutgoingTarget& target);

  // The sentences on what this run was refused, or none.
  std::optional<std::string> note() const;

  const std::vector<std::string>& refused() const { return refused_; }
  std::uint32_t attempts() const { return attempts_; }
  bool stopped() const { return stopped_; }

 private:
  AllowedAddresses allowed_;
  std::vector<std::string> refused_;
  std::uint32_t remaining_;
  std::uint32_t attempts_ = 0;
  bool stopped_ = false;
};

}  // namespace zqv::tools
