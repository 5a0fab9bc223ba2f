#pragma once
// The digests of component archives this build trusts. Component archives
// are programs we run, so an archive is only ever checked against a digest
// fixed at build time; a component with an archive whose digest isn't known
// is not offered at all.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-records/catalog/components.hpp"

namespace zqv::runtime::components {

// Archive file name -> SHA-256 (64 lower-case hexadecimal digits).
using PinnedDigests = std::map<std::string, std::string, std::less<>>;

// The digests compiled into this build.
const PinnedDigests& builtin_pinned_digests();

// A real digest: 64 lower-case hexadecimal digits, not all zero (the
// placeholder that stands in the catalog where none is known).
bool is_known_digest(std::string_view sha256);

// The component with every archive's digest fixed: the pinned digest when
// the build has one, else the catalog's own when it is a real one. None when
// some archive's digest isn't known, or the catalog contradicts the pin.
std::optional<Component> pin_component(const Component& component, const PinnedDigests& pinned);

// The entries that can be offered, pinned, in their order.
std::vector<Component> offered_components(std::span<const Component> entries, const PinnedDigests& pinned);

}  // namespace zqv::runtime::components
