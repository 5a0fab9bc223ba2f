/*
 * Checks how catalog JSON is read, written and merged, and pins the content of the built-in
 * catalog. Most reading cases start from one sound item and change a single member, so that an
 * error can come only from that change. A catalog is read either strictly, where one bad entry
 * refuses the whole, or loosely, where entries are converted one by one and bad ones dropped. The
 * converted entries are then what merge_addon_catalogs adds to the built-in catalog. Items are
 * also checked against platform tags.
 */
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/catalog/components.hpp"
#include "zqv-records/data/embedded.hpp"
#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/addons/catalog.hpp"

namespace zqv::runtime::addons {
namespace {

using testing::read_error;
using ::testing::StartsWith;
using testing::value_error;

// The optional members platforms and logo are left out, so tests can add them. The text must end
// with the object's closing brace, because one test cuts off the last character to append a
// member.
constexpr std::string_view kItem = R"({
  "id": "pdf-tools", "version": "2", "publisher": "Acme", "categories": ["read"],
  "icon": {"glyph": "document", "tint": "sand"},
  "offer": {"kind": "free"}, "network": "offline",
  "provides": [{"kind": "runtime", "family": "python"}],
  "text": {"en": {"name": "PDF", "tagline": "t", "description": "d", "tasks": [], "prompts": ["p"]}}
})";

// Replaces or adds the member, or removes it when the value is empty. The value is JSON text, so a
// string needs its own quotes, as in "\"first\"".
std::string item_with(std::string_view key, std::string_view value) {
  json::Value doc = json::parse(kItem).value();
  if (value.empty()) doc.erase(std::string(key));
  else doc[std::string(key)] = json::parse(value).value();
  return json::to_compact(doc);
}

Item item_from(std::string_view text) { return testing::must_read<Item>(text); }

// An offer may be an object with a kind or an array led by it. Lengths in that array are counted
// after the kind, so ["paid"] reports length 0. An icon's array counts all its elements: two are
// enough because the logo is optional, though the message speaks of 3. Unknown members, and a
// price on a free offer, are ignored.
TEST(Item, ReadingRules) {
  const struct {
    const char* key;
    const char* value;  // empty: removed
    const char* error;  // the message's start; empty: it reads
  } cases[] = {
      {"platforms", "null", ""},
      {"platforms", "[]", ""},
      {"version", "1", "invalid type: integer `1`, expected a string"},
      {"network", "\"Online\"", "unknown variant `Online`, expected `offline` or `online`"},
      {"network", R"({"online": null})", ""},
      {"network", "", "missing field `network`"},
      {"offer", "\"free\"", "invalid type: string \"free\", expected internally tagged enum Offer"},
      {"offer", R"({"kind": "paid"})", "missing field `price`"},
      {"offer", R"({"kind": "paid", "price": 5})", "invalid type: integer `5`, expected a string"},
      {"offer", R"({"kind": "Free"})", "unknown variant `Free`, expected `free` or `paid`"},
      {"offer", R"({"price": "$3", "junk": [], "kind": "paid"})", ""},
      {"offer", R"(["paid", "$3"])", ""},
      {"offer", R"(["paid"])", "invalid length 0, expected struct variant Offer::Paid with 1 element"},
      {"offer", R"({"kind": "free", "price": "$3"})", ""},
      {"icon", R"(["document", "sand"])", ""},
      {"icon", R"(["document"])", "invalid length 1, expected struct Icon with 3 elements"},
      {"text", R"({"en": {"name": "n", "tagline": "t", "description": "d", "tasks": []}})", "missing field `prompts`"},
      {"extra", R"({"a": [1, 2]})", ""},
      {"categories", "null", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    const std::string text = item_with(c.key, c.value);
    // read_error gives "(read)" when the text reads without an error.
    if (std::string_view(c.error).empty()) EXPECT_EQ(read_error<Item>(text), "(read)") << text;
    else EXPECT_THAT(read_error<Item>(text), StartsWith(c.error)) << text;
  }
  // Nearly all members are missing here; the one reported is id, the first in the item's order.
  EXPECT_THAT(read_error<Item>(R"({"version": "1"})"), StartsWith("missing field `id`"));
  EXPECT_THAT(read_error<Item>(R"({"id": "a", "id": "b"})"), StartsWith("duplicate field `id`"));
  // A repeated member is refused inside an offer too, even though the offer is chosen by its kind.
  EXPECT_THAT(read_error<Offer>(R"({"kind": "paid", "price": "1", "price": "2"})"),
              StartsWith("duplicate field `price`"));
}

TEST(Item, ArrayFormHoldsTenElements) {
  const json::Value doc = json::parse(kItem).value();
  json::Value array = json::Value::array();
  // An array has no keys, so the order here is the item's member order and has to follow it when a
  // member is added.
  for (const char* key : {"id", "version", "publisher", "categories", "icon", "offer", "network"})
    array.push_back(doc[key]);
  // The place of platforms. An absent list still needs a null here, or provides and text would
  // move up by one.
  array.push_back(nullptr);
  array.push_back(doc["provides"]);
  array.push_back(doc["text"]);
  EXPECT_EQ(item_from(json::to_compact(array)), item_from(kItem));
  // An eleventh element is refused by both readers; the exact wording is checked only for the
  // value reader.
  array.push_back(1);
  EXPECT_NE(read_error<Item>(json::to_compact(array)), "(read)");
  EXPECT_EQ(value_error<Item>(json::to_compact(array)), "invalid length 11, expected fewer elements in array");
  // Takes away the extra element and then the text, which leaves nine. The higher index goes first
  // so that the other one stays right.
  array.erase(10);
  array.erase(9);
  EXPECT_EQ(value_error<Item>(json::to_compact(array)), "invalid length 9, expected struct Item with 10 elements");
}

TEST(Item, WriterOrderAndOptionalMembers) {
  // An empty platform list isn't the same as none: it is kept and written as "platforms":[].
  Item item = item_from(item_with("platforms", "[]"));
  item.offer = Paid{"$3"};
  item.icon.logo = "data:image/png;base64,AAAA";
  // Added before "ko" on purpose: the languages are written in sorted order, not in the order they
  // were added.
  item.text["zh-Hant"] = item.text["en"];
  item.text["ko"] = item.text["en"];
  const std::string written = json::write_compact(item).value();
  EXPECT_THAT(written, StartsWith(R"({"id":"pdf-tools","version":"2","publisher":"Acme","categories":["read"],)"
                                  R"("icon":{"glyph":"document","tint":"sand","logo":"data:image/png;base64,AAAA"},)"
                                  R"("offer":{"kind":"paid","price":"$3"},"network":"offline","platforms":[],)"
                                  R"("provides":[{"kind":"runtime","family":"python"}],"text":{"en":)"));
  // The "]}" closes the English text, so its list of prompts comes last and "ko" follows directly.
  EXPECT_THAT(written, ::testing::HasSubstr(R"(]},"ko":{"name")"));
  EXPECT_LT(written.find("\"ko\""), written.find("\"zh-Hant\""));
  // The item must survive both ways round, through indented text and through a JSON value.
  EXPECT_EQ(item_from(json::write_indented(item).value()), item);
  EXPECT_EQ(json::from_value<Item>(json::to_value(item).value()).value(), item);

  // A null list reads as absent, and an absent list leaves no member behind in the written text.
  const Item bare = item_from(item_with("platforms", "null"));
  EXPECT_FALSE(bare.platforms);
  EXPECT_EQ(json::write_compact(bare).value().find("platforms"), std::string::npos);
  EXPECT_EQ(json::write_compact(Offer(Free{})).value(), R"({"kind":"free"})");
  // The price of a free offer is dropped on reading, so it doesn't come back on writing.
  EXPECT_EQ(json::write_compact(item_from(item_with("offer", R"({"kind": "free", "price": "$3"})")).offer).value(),
            R"({"kind":"free"})");
}

TEST(Category, ReadingRules) {
  EXPECT_EQ(testing::must_read<Category>(R"(["read", {"en": "Read documents"}])"),
            (Category{"read", {{"en", "Read documents"}}}));
  EXPECT_THAT(read_error<Category>(R"(["read"])"),
              StartsWith("invalid length 1, expected struct Category with 2 elements"));
  // In a map of languages a repeated key is no error and the last one wins, unlike a repeated
  // member of an item or offer.
  EXPECT_EQ(testing::must_read<Category>(R"({"id": "a", "text": {"en": "A", "en": "B"}, "beta": true})").text,
            (ByLanguage<std::string>{{"en", "B"}}));
  EXPECT_EQ(value_error<Category>("7"), "invalid type: integer `7`, expected struct Category");
  EXPECT_EQ(testing::must_read<Icon>(R"({"glyph": "g", "tint": "t", "logo": null})"), (Icon{"g", "t", std::nullopt}));
}

// The loose reading lets categories and items be absent, so [1, 3] reads as schema 1 and version
// 3, while the strict one wants all four. Schema and version are required in both. A schema must
// fit in 32 bits, so 4294967296, which is 2 to the power of 32, is the first value refused, and
// 1.0 isn't taken for an integer.
TEST(Catalog, StrictAndLooseReadings) {
  const struct {
    const char* text;
    const char* strict;
    const char* loose;
  } cases[] = {
      {R"({"schema": 1, "version": 5})", "missing field `categories`", "(read)"},
      {R"({"schema": 1.0, "version": 5, "categories": [], "items": []})",
       "invalid type: floating point `1.0`, expected u32", "invalid type: floating point `1.0`, expected u32"},
      {R"({"schema": 1, "version": -1, "categories": [], "items": []})", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64"},
      {R"({"schema": 4294967296, "version": 1})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema": 1, "version": 1, "categories": [], "items": [], "items": []})", "duplicate field `items`",
       "duplicate field `items`"},
      {R"({"version": 1})", "missing field `schema`", "missing field `schema`"},
      {R"({"schema": 1})", "missing field `version`", "missing field `version`"},
      {R"([1, 3])", "invalid length 2, expected struct Catalog with 4 elements", "(read)"},
      {R"([1])", "invalid length 1, expected struct Catalog with 4 elements",
       "invalid length 1, expected struct Loose with 4 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct Catalog",
       "invalid type: string \"x\", expected struct Loose"},
      {R"({"schema": 1, "version": 1, "categories": [], "items": [], "beta": true} x)", "trailing characters",
       "trailing characters"},
      {R"({"schema": 1, "version": 1, "categories": [], "items": [], "beta": true})", "(read)", "(read)"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(read_error<Catalog>(c.text), StartsWith(c.strict)) << c.text;
    EXPECT_THAT(read_error<Loose>(c.text), StartsWith(c.loose)) << c.text;
  }
}

TEST(Catalog, LooseEntriesConvertOneByOne) {
  const std::string item = std::string(kItem);
  // Category "b" has no text and the middle item no offer, so only those two are dropped and the
  // rest keep their order. Category "c" has no English text, which the conversion accepts; it is
  // the merge that turns such entries away.
  const std::string text = R"({"schema": 1, "version": 3,
      "categories": [{"id": "a", "text": {"en": "A"}}, {"id": "b"}, {"id": "c", "text": {"ja": "C"}}],
      "items": [)" + item_with("id", "\"first\"") +
                           "," + item_with("offer", "") + "," + item_with("id", "\"third\"") + "]}";
  const Loose loose = read_loose_catalog(text).value();
  const LooseEntries entries = convert_loose_entries(loose);
  ASSERT_EQ(entries.categories.size(), 2u);
  EXPECT_EQ(entries.categories[0].id, "a");
  EXPECT_EQ(entries.categories[1].id, "c");
  ASSERT_EQ(entries.items.size(), 2u);
  EXPECT_EQ(entries.items[0].id, "first");
  EXPECT_EQ(entries.items[1].id, "third");
  // The same text fails as a whole in the strict reading.
  EXPECT_FALSE(read_catalog(text));

  // A repeated key reaches the value reader as its last occurrence.
  const Loose repeated = read_loose_catalog(R"({"schema": 1, "version": 1, "items": [)" +
                                            item.substr(0, item.size() - 1) + R"(, "id": "again"}]})")
                             .value();
  // The item's closing brace was cut off to append a second id, so it holds "pdf-tools" and then
  // "again". The strict reader would refuse the duplicate; here the last one counts.
  ASSERT_EQ(convert_loose_entries(repeated).items.size(), 1u);
  EXPECT_EQ(convert_loose_entries(repeated).items[0].id, "again");
}

TEST(Catalog, MergeKeepsBuiltInEntriesAndAcceptableNewOnes) {
  const Catalog& builtin = builtin_addon_catalog();
  LooseEntries saved;
  // "read" is built in, so its other text is ignored. "nolang" has no English text. Of the two
  // called "new" the first is taken.
  saved.categories = {
      {"read", {{"en", "Other"}}}, {"new", {{"en", "New"}}}, {"nolang", {{"ja", "x"}}}, {"new", {{"en", "Again"}}}};
  // Makes a copy of the sound item with a given id and parts, and with its text under a single
  // language.
  auto item = [](std::string id, std::vector<Part> parts = {}, std::string lang = "en") {
    Item out = item_from(kItem);
    out.id = std::move(id);
    out.provides = std::move(parts);
    out.text = {{lang, out.text.begin()->second}};
    return out;
  };
  // Ids of 2 and 48 characters are accepted, 1 and 49 aren't, nor are a capital letter or a
  // leading dash. An item without English text, with an unknown part or with a built-in part is
  // left out too. "web-search" is already built in, and the second "ab" comes too late.
  saved.items = {item("web-search"),
                 item("ab"),
                 item(std::string(48, 'x')),
                 item("a"),
                 item(std::string(49, 'x')),
                 item("Upper"),
                 item("-dash"),
                 item("no-english", {}, "ja"),
                 item("has-unknown", {UnknownPart{}}),
                 item("has-builtin", {BuiltinPart{"web"}}),
                 item("ab", {RuntimePart{"python"}})};
  const Catalog merged = merge_addon_catalogs(builtin, &saved);
  // Only the lists grow; schema and version stay those of the built-in catalog.
  EXPECT_EQ(merged.schema, builtin.schema);
  EXPECT_EQ(merged.version, builtin.version);
  ASSERT_EQ(merged.categories.size(), builtin.categories.size() + 1);
  EXPECT_EQ(merged.categories.back(), (Category{"new", {{"en", "New"}}}));
  // The two built-in items keep places 0 and 1, and the accepted ones follow in their saved order.
  ASSERT_EQ(merged.items.size(), builtin.items.size() + 2);
  EXPECT_EQ(merged.items[1], builtin.items[1]);
  EXPECT_EQ(merged.items[2].id, "ab");
  // The empty parts show that the first "ab" was taken, not the later one with the python runtime.
  EXPECT_TRUE(merged.items[2].provides.empty());
  EXPECT_EQ(merged.items[3].id, std::string(48, 'x'));
  EXPECT_EQ(merge_addon_catalogs(builtin, nullptr), builtin);
}

// Pins the shipped document's values, so a change to that document, such as a new item or a
// reworded tagline, has to be made here too.
TEST(Catalog, BuiltInDocument) {
  const Catalog& c = builtin_addon_catalog();
  EXPECT_EQ(c.schema, 1u);
  EXPECT_EQ(c.version, 1u);
  std::vector<std::string> ids;
  for (const Category& cat : c.categories) ids.push_back(cat.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"read", "write", "plan", "design", "notes", "web"}));
  EXPECT_EQ(c.categories[5].text.at("ja"), "Web を調べる");
  ASSERT_EQ(c.items.size(), 2u);
  const Item& reader = c.items[0];
  EXPECT_EQ(reader.id, "document-reader");
  EXPECT_EQ(reader.version, "1");
  EXPECT_EQ(reader.publisher, "Marrowby");
  EXPECT_EQ(reader.categories, std::vector<std::string>{"read"});
  EXPECT_EQ(reader.icon, (Icon{"document", "sand", std::nullopt}));
  EXPECT_EQ(reader.offer, Offer(Free{}));
  EXPECT_EQ(reader.network, Network::offline);
  EXPECT_FALSE(reader.platforms);
  EXPECT_EQ(reader.provides, std::vector<Part>{BuiltinPart{"documents"}});
  EXPECT_EQ(reader.text.at("en").name, "Document reader");
  EXPECT_EQ(reader.text.at("en").tagline,
            "Reads PDFs, Word, PowerPoint, Excel and more, so you can ask about what's inside");
  const Item& web = c.items[1];
  EXPECT_EQ(web.id, "web-search");
  EXPECT_EQ(web.icon, (Icon{"globe", "sky", std::nullopt}));
  EXPECT_EQ(web.network, Network::online);
  EXPECT_EQ(web.provides, std::vector<Part>{BuiltinPart{"web"}});
  EXPECT_EQ(web.text.at("en").tasks.at(1), "Check a fact against its official page");
}

TEST(Catalog, BuiltInDocumentIsParsedOnceForAllThreads) {
  const Catalog* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and is joined before the slots are read, so no lock is
  // needed.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &builtin_addon_catalog(); });
  for (std::thread& t : threads) t.join();
  // Compares addresses, not contents: two equal copies would still fail.
  for (const Catalog* c : seen) EXPECT_EQ(c, seen[0]);
}

// A malformed entry of the shipped document fails here.
TEST(Catalog, BuiltInEntriesAreWellFormed) {
  ASSERT_TRUE(embedded::addons_json.ends_with("}\n"));
  // Reads the text strictly, so that one bad entry fails the test with its message instead of
  // being skipped.
  Result<Catalog> read = read_catalog(embedded::addons_json);
  ASSERT_TRUE(read) << read.error().message();
  // Must stay sorted, since the tags are collected in the map's sorted order and compared as a
  // list. A missing language fails, and so does an extra one.
  const std::vector<std::string> languages = {"en", "ja", "ko", "zh-Hans", "zh-Hant"};
  std::set<std::string> categories;
  for (const Category& c : read->categories) {
    // insert reports false for an id that is already in the set, which catches duplicates.
    EXPECT_TRUE(categories.insert(c.id).second) << c.id;
    std::vector<std::string> tags;
    for (const auto& [tag, text] : c.text) {
      tags.push_back(tag);
      EXPECT_FALSE(text.empty()) << c.id << " " << tag;
    }
    EXPECT_EQ(tags, languages) << c.id;
  }
  std::set<std::string> items;
  for (const Item& item : read->items) {
    EXPECT_TRUE(items.insert(item.id).second) << item.id;
    EXPECT_TRUE(valid_item_id(item.id)) << item.id;
    // Needs the set filled by the loop above: an item may name only categories the document
    // declares.
    for (const std::string& category : item.categories) EXPECT_TRUE(categories.contains(category)) << item.id;
    // A logo is optional, but when present it has to be embedded in the document as image data.
    EXPECT_TRUE(!item.icon.logo || item.icon.logo->starts_with("data:image/")) << item.id;
    for (const Part& part : item.provides) {
      const auto* builtin = std::get_if<BuiltinPart>(&part);
      ASSERT_NE(builtin, nullptr) << item.id << ": built-in items stand for built-in servers";
      EXPECT_TRUE(builtin->server == "documents" || builtin->server == "web") << builtin->server;
    }
    std::vector<std::string> tags;
    for (const auto& [tag, text] : item.text) {
      tags.push_back(tag);
      EXPECT_FALSE(text.name.empty() || text.tagline.empty() || text.description.empty()) << item.id << " " << tag;
      EXPECT_EQ(text.tasks.size(), 3u) << item.id << " " << tag;
      EXPECT_EQ(text.prompts.size(), 3u) << item.id << " " << tag;
    }
    EXPECT_EQ(tags, languages) << item.id;
  }
}

TEST(Catalog, ItemOfferedOnPlatform) {
  // The item names no platforms, so its parts alone decide in the first cases.
  Item item = item_from(kItem);  // one runtime part of the family python
  EXPECT_TRUE(item_offered_on_platform(item, "windows-x86_64"));
  EXPECT_TRUE(item_offered_on_platform(item, "macos-aarch64"));
  EXPECT_TRUE(item_offered_on_platform(item, kPlatformTag));
  // A runtime family that isn't available on the platform makes the whole item unavailable there:
  // cuda and node both fail for Windows where python passed.
  item.provides = {RuntimePart{"cuda"}};
  EXPECT_FALSE(item_offered_on_platform(item, "windows-x86_64"));
  item.provides = {RuntimePart{"node"}};
  EXPECT_FALSE(item_offered_on_platform(item, "windows-x86_64"));
  // With no parts left, the platform list alone decides from here on.
  item.provides = {};
  // An empty list means no platform at all, unlike an absent list, which sets no limit.
  item.platforms = std::vector<std::string>{};
  EXPECT_FALSE(item_offered_on_platform(item, "linux-x86_64"));
  item.platforms = std::vector<std::string>{"linux-x86_64"};
  EXPECT_TRUE(item_offered_on_platform(item, "linux-x86_64"));
  EXPECT_FALSE(item_offered_on_platform(item, "windows-x86_64"));
}

}  // namespace
}  // namespace zqv::runtime::addons
