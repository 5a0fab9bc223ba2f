/*
 * Turns catalog documents into the one typed catalog the user sees. A document from the add-on
 * service passes through two steps, first its outer fields and then each entry alone, before the
 * usable entries are appended to a copy of the built-in catalog. The built-in entries go in first,
 * so a saved entry can add an id but can't replace one.
 */
#include "zqv-runtime/addons/catalog.hpp"

#include <set>

#include "zqv-records/catalog/builtin.hpp"
#include "zqv-records/catalog/components.hpp"
#include "zqv-records/data/embedded.hpp"

namespace zqv::runtime::addons {
namespace {

// The entries of `values` that read as T, in order.
template <class T>
std::vector<T> readable(const std::vector<json::Value>& values) {
  std::vector<T> out;
  for (const json::Value& value : values) {
    Result<T> read = json::from_value<T>(value);
    if (read) out.push_back(std::move(read).value());
  }
  return out;
}

bool joins_merge(const Item& item) {
  if (!valid_item_id(item.id) || !item.text.contains("en")) return false;
  for (const Part& part : item.provides)
    if (std::holds_alternative<UnknownPart>(part) || std::holds_alternative<BuiltinPart>(part)) return false;
  return true;
}

}  // namespace

Result<Catalog> read_catalog(std::string_view text) { return json::read<Catalog>(text); }

Result<Loose> read_loose_catalog(std::string_view bytes) { return json::read<Loose>(bytes); }

LooseEntries convert_loose_entries(const Loose& loose) {
  return {readable<Category>(loose.categories), readable<Item>(loose.items)};
}

bool valid_item_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 48) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    // A hyphen is refused only in first place: "a-" passes and "-a" fails. A lone "a" is already
    // out by its length.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && i > 0);
    if (!allowed) return false;
  }
  return true;
}

Catalog merge_addon_catalogs(const Catalog& builtin, const LooseEntries* saved) {
  Catalog out = builtin;
  if (saved == nullptr) return out;
  std::set<std::string> category_ids;
  for (const Category& c : out.categories) category_ids.insert(c.id);
  for (const Category& c : saved->categories)
    if (c.text.contains("en") && category_ids.insert(c.id).second) out.categories.push_back(c);
  std::set<std::string> item_ids;
  for (const Item& item : out.items) item_ids.insert(item.id);
  // The acceptance test runs before the insert, so a refused entry doesn't claim its id and a
  // later saved entry with the same id can still join. Among acceptable duplicates the first wins.
  for (const Item& item : saved->items)
    if (joins_merge(item) && item_ids.insert(item.id).second) out.items.push_back(item);
  return out;
}

const Catalog& builtin_addon_catalog() {
  // The static runs this lambda once, even when several threads make the first call together.
  static const Catalog catalog = [] {
    Result<Catalog> read = read_catalog(embedded::addons_json);
    if (!read) stop_on_builtin_defect("data/addons.json is a valid catalog", read.error().message());
    return std::move(read).value();
  }();
  return catalog;
}

bool item_offered_on_platform(const Item& item, std::string_view platform) {
  if (item.platforms) {
    bool listed = false;
    for (const std::string& tag : *item.platforms) listed = listed || tag == platform;
    if (!listed) return false;
  }
  const components::Catalog& catalog = components::builtin_components_catalog();
  // One runtime part without a component for the tag refuses the whole item, whatever else it
  // provides.
  for (const Part& part : item.provides) {
    const auto* runtime = std::get_if<RuntimePart>(&part);
    if (runtime != nullptr && components::best_runtime_component(catalog, runtime->family, platform) == nullptr)
      return false;
  }
  return true;
}

}  // namespace zqv::runtime::addons
