/*
 * Checks the stored record of got add-ons: which texts are accepted for each schema number, how
 * older member names are carried over, and what saving and loading do to the files. read_registry
 * is tried on text alone, while save and load work in a temporary folder. Written results are
 * compared as exact text, so a change in member order or layout fails here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/addons/registry.hpp"

namespace zqv::runtime::addons {
namespace registry_test {

using testing::get;
using testing::put;

constexpr std::string_view kItem =
    R"({"id": "pdf-tools", "version": "2", "publisher": "Acme", "categories": [], "icon": {"glyph": "g", "tint": "t"},
        "offer": {"kind": "free"}, "network": "online", "provides": [], "text": {}})";

// Callers pass bare members with no outer braces or trailing comma; the item is appended last and
// the object closed.
std::string entry(std::string_view members) {
  return "{" + std::string(members) + R"(, "item": )" + std::string(kItem) + "}";
}

// The two entries differ in what they fill in: one is enabled with a pack and a runtime, the other
// is disabled with neither. The golden file holds exactly this data, so a change here needs the
// same change there.
Registry sample() {
  Registry r;
  Item pdf = json::read<Item>(kItem).value();
  pdf.text["en"] = ItemText{"PDF tools", "Reads PDFs", "All about PDFs.", {"Summarize"}, {}};
  pdf.provides = {SkillPackPart{Package{"https://addons/v1/packs/pdf-tools/2", 1024, "ab"}, {"pdf"}},
                  RuntimePart{"python"}};
  r.items["pdf-tools"] = Got{"2", "pack-digest", std::nullopt, "python-3.13.14", true, 1760000000, pdf};
  Item remote = json::read<Item>(kItem).value();
  remote.id = "crm";
  remote.offer = Paid{"$5 a month"};
  remote.platforms = std::vector<std::string>{"linux-x86_64"};
  remote.provides = {RemoteServerPart{"zq-crm", "https://crm.example/mcp", RemoteAuth::oauth, {{}, {"delete"}}}};
  r.items["crm"] = Got{"1", std::nullopt, std::nullopt, std::nullopt, false, 1750000000, remote};
  return r;
}

std::string outcome(std::string_view text) {
  Result<Registry> r = read_registry(text);
  if (r) return "items " + std::to_string(r->items.size()) + ", schema " + std::to_string(r->schema);
  // Only some errors carry a Problem. An ordinary reading error has none and is reported as
  // "fails", which keeps its wording out of the table.
  if (const Problem* p = r.error().find_problem()) return p->code + ": " + p->detail.value_or("");
  return "fails";
}

// The schema is judged before the rest: with schema 3 even "items": 5 gives addonNeedsNewerApp and
// not a type error. The number is required and must be a whole one, so 2.0 and -1 fail.
TEST(Registry, ReadingRules) {
  const std::string got = entry(R"("version": "1", "enabled": true, "gotAt": 5)");
  // An older name and its newer one can't appear together: "packs" with "items" fails, and so does
  // "approved" with "pack". An entry must say whether it is enabled, and its time must be a whole
  // number that isn't negative.
  const struct {
    std::string text;
    const char* outcome;
  } cases[] = {
      {R"({"schema": 3})", "addonNeedsNewerApp: the record of what was got is a later version's"},
      {R"({"schema": 3, "items": 5})", "addonNeedsNewerApp: the record of what was got is a later version's"},
      {R"({"schema": 2.0})", "fails"},
      {R"({"schema": -1})", "fails"},
      {R"({"schema": 1, "packs": {}})", "items 0, schema 1"},
      {R"({"items": {}})", "fails"},
      {R"({"schema": 2, "items": {"a": )" + got + "}}", "items 1, schema 2"},
      {R"({"schema": 2, "items": {"a": )" + got + "}, \"packs\": {}}", "fails"},
      {R"({"schema": 2, "items": {"a": )" + entry(R"("version": "1", "gotAt": 5)") + "}}", "fails"},
      {R"({"schema": 2, "items": {"a": )" + entry(R"("version": "1", "enabled": true, "gotAt": 1.5)") + "}}", "fails"},
      {R"({"schema": 2, "items": {"a": )" + entry(R"("version": "1", "enabled": true, "gotAt": -3)") + "}}", "fails"},
      {R"({"schema": 2, "items": {"a": )" +
           entry(R"("version": "1", "enabled": true, "gotAt": 5, "approved": "x", "pack": "y")") + "}}",
       "fails"},
      {"[2, {}]", "items 0, schema 2"},
      {"null", "fails"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

// "approved" is read into pack and "packs" into items. A null tool counts as absent, and the
// unfamiliar "other" is ignored.
TEST(Registry, OlderNamesAreReadAndNeverWritten) {
  const Registry r =
      read_registry(R"({"schema": 1, "packs": {"a": )" + entry(R"("version": "1", "approved": "digest", "tool": null,
                                            "enabled": false, "gotAt": 7, "other": 1)") +
                    "}}")
          .value();
  const Got& a = r.items.at("a");
  EXPECT_EQ(a.pack, "digest");
  EXPECT_FALSE(a.tool);
  const std::string written = json::write_compact(r).value();
  EXPECT_EQ(written.find("approved"), std::string::npos);
  EXPECT_EQ(written.find("packs"), std::string::npos);
  // The absent tool and runtime leave no trace between "pack" and "enabled", not even a null.
  EXPECT_THAT(written, ::testing::HasSubstr(R"("a":{"version":"1","pack":"digest","enabled":false,"gotAt":7,)"));
}

TEST(Registry, SavesTheGoldenFile) {
  testing::TempDir dir;
  Registry r = sample();
  // The "addons" folder doesn't exist yet, so save has to create it. It also sets the schema on
  // the registry itself: sample() never does, yet 2 is expected next, and the comparison with the
  // loaded copy relies on it.
  ASSERT_TRUE(r.save(dir / "addons"));
  EXPECT_EQ(r.schema, 2u);
  EXPECT_EQ(get(dir / "addons" / "registry.json"), testing::golden("registry.json"));
  // A leftover temporary file would mean the save didn't finish its last step.
  EXPECT_FALSE(std::filesystem::exists(dir / "addons" / "registry.json.tmp"));
  EXPECT_EQ(Registry::load(dir / "addons").value(), r);

  Registry empty;
  ASSERT_TRUE(empty.save(dir.path()));
  EXPECT_EQ(get(dir / "registry.json"), "{\n  \"schema\": 2,\n  \"items\": {}\n}\n");
}

TEST(Registry, LoadHandlesMissingNewerAndDamagedFiles) {
  testing::TempDir dir;
  Result<Registry> missing = Registry::load(dir.path());
  ASSERT_TRUE(missing);
  // Schema 0 marks a registry that came from no file; having nothing yet isn't an error.
  EXPECT_EQ(missing->schema, 0u);
  EXPECT_TRUE(missing->items.empty());

  // The entry is unreadable as well, but the newer schema decides. The file must stay as it was,
  // so that the version that wrote it can still use it.
  put(dir / "registry.json", R"({"schema": 9, "items": {"x": 1}})");
  Result<Registry> newer = Registry::load(dir.path());
  ASSERT_FALSE(newer);
  EXPECT_EQ(Problem::from_error(newer.error()).code, "addonNeedsNewerApp");
  EXPECT_EQ(get(dir / "registry.json"), R"({"schema": 9, "items": {"x": 1}})");

  // The entry lacks required members. One such entry costs the whole list: loading succeeds with
  // no items, and the old text is moved to registry.json.damaged, where it can still be recovered.
  put(dir / "registry.json", R"({"schema": 2, "items": {"kept": {"version": "1"}}})");
  Result<Registry> damaged = Registry::load(dir.path());
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(damaged->items.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "registry.json"));
  EXPECT_EQ(get(dir / "registry.json.damaged"), R"({"schema": 2, "items": {"kept": {"version": "1"}}})");

  // A folder under the file's name can't be read, but it isn't missing either, so load must fail
  // and not start with an empty registry.
  std::filesystem::create_directories(dir / "folder" / "registry.json");
  EXPECT_FALSE(Registry::load(dir / "folder"));
}

}  // namespace registry_test
}  // namespace zqv::runtime::addons
