/*
 * Reads the components catalog and answers lookups in it. The built-in text is parsed once and
 * kept for the life of the process, while the two searches work on whichever catalog the caller
 * passes. Choosing the best runtime rests on parsing each id into a family and a numeric version.
 * Both searches return pointers into the caller's catalog, so these last only as long as its
 * component list stays unchanged.
 */
#include "zqv-records/catalog/components.hpp"

#include <algorithm>
#include <charconv>

#include "zqv-records/catalog/builtin.hpp"
#include "zqv-records/data/embedded.hpp"

namespace zqv::runtime {

namespace {

bool family_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// from_chars takes no leading "+", so one is stripped here; a second one, or a "-", still fails.
// Parsing into 32 bits makes 4294967296 an error rather than a wrapped value.
std::optional<std::uint64_t> version_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ComponentVersion> parse_component_id(std::string_view id) {
  const std::size_t hyphen = id.find('-');
  if (hyphen == std::string_view::npos || hyphen == 0) return std::nullopt;
  const std::string_view family = id.substr(0, hyphen);
  if (!std::all_of(family.begin(), family.end(), family_char)) return std::nullopt;
  ComponentVersion out{std::string(family), {}};
  std::string_view rest = id.substr(hyphen + 1);
  // Each pass takes the text up to the next dot, and the last pass, with no dot left, takes the
  // remainder. An empty piece ends the parse with none, so "3..1" and "3." both fail.
  while (true) {
    const std::size_t dot = rest.find('.');
    std::optional<std::uint64_t> piece = version_piece(rest.substr(0, dot));
    if (!piece) return std::nullopt;
    out.version.push_back(*piece);
    if (dot == std::string_view::npos) return out;
    rest.remove_prefix(dot + 1);
  }
}

namespace components {

Result<Catalog> read_components_catalog(std::string_view text) { return json::read<Catalog>(text); }

const Catalog& builtin_components_catalog() {
  static const Catalog catalog = [] {
    Result<Catalog> read = read_components_catalog(embedded::components_json);
    if (!read) stop_on_builtin_defect("data/components.json is valid", read.error().message());
    return std::move(read).value();
  }();
  return catalog;
}

const Component* best_runtime_component(const Catalog& catalog, std::string_view family, std::string_view platform) {
  const Component* best = nullptr;
  std::vector<std::uint64_t> best_version;
  for (const Component& c : catalog.components) {
    if (c.kind != ComponentKind::runtime || c.platform != platform) continue;
    std::optional<ComponentVersion> parsed = parse_component_id(c.id);
    if (!parsed || parsed->family != family) continue;
    // Vectors compare number by number: {3, 13, 2} beats {3, 9, 1} because 13 > 9, and beats its
    // own prefix {3, 13}. On equal versions the earlier entry stays.
    if (best == nullptr || parsed->version > best_version) {
      best = &c;
      best_version = std::move(parsed->version);
    }
  }
  return best;
}

const Component* find_component(const Catalog& catalog, std::string_view id, std::string_view platform) {
  for (const Component& c : catalog.components)
    if (c.id == id && c.platform == platform) return &c;
  return nullptr;
}

}  // namespace components
}  // namespace zqv::runtime
