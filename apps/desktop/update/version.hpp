#pragma once
// Semantic versions as the updater compares them: strict parsing (no "v",
// no leading zeros, nothing else around) and the full order, in which build
// metadata breaks ties after the pre-release.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"
};

std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0, >0. A release is above its pre-releases; a version with build
// metadata is above the same version without.
int compare(const SemVer& a, const SemVer& b);

// Both parse and a > b; false when either doesn't parse.
bool version_newer(std::string_view a, std::string_view b);

// A version text that may name a folder: strict semver of at most 128 bytes
// (which rules out "/", "\\", "..", a leading "." and every other surprise).
bool is_safe_version_text(std::string_view text);

}  // namespace zqv::update
