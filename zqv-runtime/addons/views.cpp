/*
 * Applies the rules between catalog items and their views: it makes references, clears views that
 * hold one, filters logos and traces a reference back to its tool server. catalog_reference builds
 * the "cat:" form that server_for_reference takes apart, so both must keep the same prefix.
 */
#include "zqv-runtime/addons/views.hpp"

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addons/problems.hpp"

namespace zqv::runtime::addons {
namespace {

// Equals the length of the PNG prefix; a shorter text can't hold either prefix.
constexpr std::size_t kLogoMinBytes = 22;
constexpr std::size_t kLogoMaxBytes = 49152;
constexpr std::string_view kPngPrefix = "data:image/png;base64,";
constexpr std::string_view kSvgPrefix = "data:image/svg+xml;base64,";

// The one built-in server the item's parts name, if they name exactly one.
std::optional<std::string> sole_builtin_server(const Item& item) {
  std::optional<std::string> found;
  for (const Part& part : item.provides) {
    const auto* builtin = std::get_if<BuiltinPart>(&part);
    if (builtin == nullptr) continue;
    // A second built-in part gives no answer, even if it names the same server.
    if (found) return std::nullopt;
    found = builtin->server;
  }
  return found;
}

}  // namespace

std::string catalog_reference(std::string_view item_id) { return "cat:" + std::string(item_id); }

void addon_view_reference(std::vector<AddOnView>& views, const Item& item) {
  const std::string reference = catalog_reference(item.id);
  std::erase_if(views, [&](const AddOnView& v) { return v.id == reference; });
}

bool logo_accepted(std::string_view logo) {
  if (logo.size() < kLogoMinBytes || logo.size() > kLogoMaxBytes) return false;
  return logo.starts_with(kPngPrefix) || logo.starts_with(kSvgPrefix);
}

Icon view_icon(const Icon& icon) {
  Icon out{icon.glyph, icon.tint, std::nullopt};
  if (icon.logo && logo_accepted(*icon.logo)) out.logo = icon.logo;
  return out;
}

Result<std::string> server_for_reference(std::string_view reference) {
  // The name is taken as it stands, without checking that such a server exists.
  if (reference.starts_with("server:")) return std::string(reference.substr(7));
  if (reference.starts_with("cat:")) {
    const std::string_view id = reference.substr(4);
    for (const Item& item : builtin_addon_catalog().items) {
      if (item.id != id) continue;
      if (std::optional<std::string> server = sole_builtin_server(item)) return *server;
      // An item without a sole built-in server ends the search and fails like an unknown id.
      break;
    }
  }
  return addon_unknown(reference);
}

}  // namespace zqv::runtime::addons
