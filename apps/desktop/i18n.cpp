/*
 * Parses the embedded locale catalogs once and answers text lookups from them by language tag and
 * dotted key. Translation tries the asked language, then English, then falls back to the key, and
 * fills in placeholders last. The current language is held apart from the catalogs, behind its own
 * mutex, so callers read the tag and pass it in.
 */
#include "apps/desktop/i18n.hpp"

#include <cstdio>
#include <cstdlib>

#include "apps/desktop/locale_data.hpp"
#include "zqv-core/text/replace.hpp"

namespace zqv::desktop {
namespace {

using CatalogMap = std::map<std::string, nlohmann::json, std::less<>>;

CatalogMap load_catalogs() {
  CatalogMap map;
  for (const EmbeddedCatalog& catalog : embedded_catalogs()) {
    auto parsed = nlohmann::json::parse(catalog.text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      // The catalogs are part of the build; one that does not parse is a build defect.
      std::fputs("locale catalogs are valid JSON\n", stderr);
      std::abort();
    }
    map.insert_or_assign(std::string(catalog.tag), std::move(parsed));
  }
  return map;
}

}  // namespace

const CatalogMap& catalog_map() {
  // Initialization of a local static is thread-safe, and the map is const afterwards, so lookups
  // need no lock.
  static const CatalogMap map = load_catalogs();
  return map;
}

std::optional<std::string> catalog_lookup(std::string_view tag, std::string_view key) {
  const auto& map = catalog_map();
  const auto catalog = map.find(tag);
  if (catalog == map.end()) return std::nullopt;
  const nlohmann::json* node = &catalog->second;
  std::size_t start = 0;
  // Goes one object deeper per key part: "a.b" finds "a", moves start to 2, then finds "b" and
  // stops, as no dot is left.
  while (true) {
    const std::size_t dot = key.find('.', start);
    const std::string part(key.substr(start, dot == std::string_view::npos ? key.npos : dot - start));
    if (!node->is_object()) return std::nullopt;
    const auto member = node->find(part);
    if (member == node->end()) return std::nullopt;
    node = &*member;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!node->is_string()) return std::nullopt;
  return node->get<std::string>();
}

std::string translate(std::string_view tag, std::string_view key, const TextParams& params) {
  std::optional<std::string> found = catalog_lookup(tag, key);
  if (!found) found = catalog_lookup("en", key);
  std::string text = found ? std::move(*found) : std::string(key);
  // Replacements run one after another over the whole text, so a value that itself contains
  // "{name}" of a later parameter gets filled in too.
  for (const auto& [name, value] : params) text = text::replace_all(text, "{" + name + "}", value);
  return text;
}

std::string UiLang::get() const {
  std::lock_guard lock(mutex_);
  return tag_.empty() ? std::string("en") : tag_;
}

bool UiLang::set(std::string tag) {
  std::lock_guard lock(mutex_);
  // Compares with the stored tag, not with what get() returns: the first set("en") still reports a
  // change.
  if (tag_ == tag) return false;
  tag_ = std::move(tag);
  return true;
}

}  // namespace zqv::desktop
