/*
 * Settles which digest each archive of a component must match and drops the components for which
 * that can't be settled. The offered list is built by pinning each catalog entry on a copy, so the
 * caller's entries stay as they were.
 */
#include "zqv-runtime/components/pinned.hpp"

#include <algorithm>

namespace zqv::runtime::components {

const PinnedDigests& builtin_pinned_digests() {
  // The llama.cpp release assets' published digests. A release build adds
  // the Python archives here once their digests are published; until then
  // those components aren't offered.
  static const PinnedDigests digests = {
      {"llama-b11073-bin-win-cuda-13.4-x64.zip", "85c1b874180faec412ccbba16ee0833062c28e2bf1390b12ed30f7dc6d7d79c4"},
      {"cudart-llama-bin-win-cuda-13.4-x64.zip", "738f8c251ac22b70c3ae6f83a10cf222725df0395246a2cf58f32bdb85fbe668"},
      {"llama-b11073-bin-ubuntu-cuda-13.4-arm64.tar.gz",
       "180a688e71caf38512c009d855af215b46c88411438a24ce5751c584322020f6"},
      {"cudart-llama-b11073-bin-ubuntu-cuda-13.4-arm64.tar.gz",
       "33ad57f74485f4d1f0c6c93f2a2e46aa426575ebaae4603ee6f57676efa24cda"},
  };
  return digests;
}

bool is_known_digest(std::string_view sha256) {
  if (sha256.size() != 64) return false;
  const bool hex = std::all_of(sha256.begin(), sha256.end(),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  // Only lower-case digits pass, so pin_component can compare two digests as plain strings without
  // a mismatch from letter case alone.
  return hex && sha256.find_first_not_of('0') != std::string_view::npos;
}

std::optional<Component> pin_component(const Component& component, const PinnedDigests& pinned) {
  Component out = component;
  for (ComponentFile& file : out.files) {
    const auto pin = pinned.find(file.name);
    const bool catalog_known = is_known_digest(file.sha256);
    // A pin that isn't a real digest counts as no pin, and the catalog's digest then has to do.
    // With a real pin, an all-zero catalog digest is filled in, while a different real one rejects
    // the whole component.
    if (pin != pinned.end() && is_known_digest(pin->second)) {
      if (catalog_known && file.sha256 != pin->second) return std::nullopt;
      file.sha256 = pin->second;
    } else if (!catalog_known) {
      return std::nullopt;
    }
  }
  return out;
}

std::vector<Component> offered_components(std::span<const Component> entries, const PinnedDigests& pinned) {
  std::vector<Component> out;
  for (const Component& c : entries)
    if (std::optional<Component> fixed = pin_component(c, pinned)) out.push_back(std::move(*fixed));
  return out;
}

}  // namespace zqv::runtime::components
