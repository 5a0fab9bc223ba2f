#pragma once
// The add-on catalog: categories to browse by and the items the user can
// get. One copy is built in ("data/addons.json", read strictly); another
// comes signed from the add-on service and is read loosely, entry by entry,
// so that one entry this version can't read costs only itself. The catalog
// the user sees is the built-in one with the acceptable new entries of the
// saved copy appended.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-runtime/addons/parts.hpp"

namespace zqv::runtime::addons {

// Texts keyed by interface language tag ("en", "zh-Hans", ...); a missing
// language falls back to "en".
template <class T>
using ByLanguage = std::map<std::string, T>;

struct Category {
  std::string id;  // named by items' "categories"
  ByLanguage<std::string> text;
  friend bool operator==(const Category&, const Category&) = default;
};
inline json::Fields<Category> describe(json::Tag<Category>) {
  return json::Fields<Category>("Category").req("id", &Category::id).req("text", &Category::text);
}

// An item's texts in one language.
struct ItemText {
  std::string name;
  std::string tagline;
  std::string description;
  std::vector<std::string> tasks;
  std::vector<std::string> prompts;  // example requests for the agent
  friend bool operator==(const ItemText&, const ItemText&) = default;
};
inline json::Fields<ItemText> describe(json::Tag<ItemText>) {
  return json::Fields<ItemText>("ItemText")
      .req("name", &ItemText::name)
      .req("tagline", &ItemText::tagline)
      .req("description", &ItemText::description)
      .req("tasks", &ItemText::tasks)
      .req("prompts", &ItemText::prompts);
}

// How an item is drawn: a front-end picture and colour, and an optional
// logo (a data address), left out when written without one.
struct Icon {
  std::string glyph;
  std::string tint;
  std::optional<std::string> logo;
  friend bool operator==(const Icon&, const Icon&) = default;
};
inline json::Fields<Icon> describe(json::Tag<Icon>) {
  return json::Fields<Icon>("Icon")
      .req("glyph", &Icon::glyph)
      .req("tint", &Icon::tint)
      .def("logo", &Icon::logo, json::omit_none);
}

struct Free {
  friend bool operator==(const Free&, const Free&) = default;
};
struct Paid {
  std::string price;  // display text, passed to the front end unchanged
  friend bool operator==(const Paid&, const Paid&) = default;
};
inline json::Fields<Paid> describe(json::Tag<Paid>) { return json::Fields<Paid>("Paid").req("price", &Paid::price); }
using Offer = std::variant<Free, Paid>;
inline json::Tagged<Offer> describe(json::Tag<Offer>) {
  return json::Tagged<Offer>("Offer", "kind").variant<Free>("free").variant<Paid>("paid");
}

// Whether an item works without an internet connection.
enum class Network { offline, online };
inline json::Names<Network> describe(json::Tag<Network>) { return {"offline", "online"}; }

struct Item {
  std::string id;
  std::string version;  // text, not a number
  std::string publisher;
  std::vector<std::string> categories;
  Icon icon;
  Offer offer;
  Network network = Network::offline;
  // Platform tags it can be used on; none: every platform, empty: none.
  std::optional<std::vector<std::string>> platforms;
  std::vector<Part> provides;
  ByLanguage<ItemText> text;
  friend bool operator==(const Item&, const Item&) = default;
};
inline json::Fields<Item> describe(json::Tag<Item>) {
  return json::Fields<Item>("Item")
      .req("id", &Item::id)
      .req("version", &Item::version)
      .req("publisher", &Item::publisher)
      .req("categories", &Item::categories)
      .req("icon", &Item::icon)
      .req("offer", &Item::offer)
      .req("network", &Item::network)
      .opt("platforms", &Item::platforms, json::omit_none)
      .req("provides", &Item::provides)
      .req("text", &Item::text);
}

// The document as the strict reading sees it.
struct Catalog {
  std::uint32_t schema = 0;   // format number; 2 and above need a newer app
  std::uint64_t version = 0;  // edition; a refresh never goes back
  std::vector<Category> categories;
  std::vector<Item> items;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};
inline json::Fields<Catalog> describe(json::Tag<Catalog>) {
  return json::Fields<Catalog>("Catalog")
      .req("schema", &Catalog::schema)
      .req("version", &Catalog::version)
      .req("categories", &Catalog::categories)
      .req("items", &Catalog::items);
}

// The document as the loose reading sees it: the entries stay unread.
struct Loose {
  std::uint32_t schema = 0;
  std::uint64_t version = 0;
  std::vector<json::Value> categories;
  std::vector<json::Value> items;
  friend bool operator==(const Loose&, const Loose&) = default;
};
inline json::Fields<Loose> describe(json::Tag<Loose>) {
  return json::Fields<Loose>("Loose")
      .req("schema", &Loose::schema)
      .req("version", &Loose::version)
      .def("categories", &Loose::categories)
      .def("items", &Loose::items);
}

// The strict reading, for the built-in document.
Result<Catalog> read_catalog(std::string_view text);
// The loose reading of a payload from the add-on service.
Result<Loose> read_loose_catalog(std::string_view bytes);

// A loose document's entries converted one by one; an entry that doesn't
// read is left out without a message, the others keep their order.
struct LooseEntries {
  std::vector<Category> categories;
  std::vector<Item> items;
};
LooseEntries convert_loose_entries(const Loose& loose);

// The catalog the user sees: the built-in document, then each saved
// category with a new id and an "en" text, then each saved item whose id
// fits ^[a-z0-9][a-z0-9-]{1,47}$, has an "en" text, has no part of an
// unknown kind and none of kind "builtin" (the built-in servers are named
// by the built-in catalog alone), and whose id is new. Schema and version
// are the built-in document's.
Catalog merge_addon_catalogs(const Catalog& builtin, const LooseEntries* saved);

// True for an id of the form ^[a-z0-9][a-z0-9-]{1,47}$.
bool valid_item_id(std::string_view id);

// The built-in catalog, parsed on first use and shared read-only. A built-in
// text that does not read is a defect of the build: the program stops.
const Catalog& builtin_addon_catalog();

// Whether `item` can be offered on the computer with this platform tag: it
// lists the tag (or lists no platforms), and every runtime part has a
// runtime component of its family for the tag in the built-in components
// catalog.
bool item_offered_on_platform(const Item& item, std::string_view platform);

}  // namespace zqv::runtime::addons
