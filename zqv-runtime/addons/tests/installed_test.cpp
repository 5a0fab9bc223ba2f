/*
 * Checks how got add-ons turn into free skill slots, an enable decision and a skills index, and
 * how their list is collected from records and folders. The first two tests build InstalledAddon
 * values in memory with addon() and pack_of(), so they need no folder; the last writes a pack
 * folder and lets collect_sorted_items examine it. The tests share one convention: a check that
 * holds a string failed for that reason, and one that holds std::monostate had nothing to look at.
 */
#include "zqv-runtime/addons/installed.hpp"

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addons/archive.hpp"
#include "zqv-runtime/addons/tests/addon_fixture.hpp"

namespace zqv::runtime::addons {
namespace installed_test {

namespace fsys = std::filesystem;

// Names are the prefix plus a counter, so pack_of("alpha", 2) holds alpha0 and alpha1, and two
// packs built from one prefix share names on purpose. Each skill has SKILL.md and a.md, which lets
// the index test see that only a.md is listed among its files.
skills::Pack pack_of(const std::string& prefix, int count) {
  skills::Pack pack{1, prefix, "1", {}};
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    pack.skills.push_back(
        {"skill://" + name + "/SKILL.md",
         {{"name", json::Value(name)}, {"description", json::Value("Use " + name)}},
         {{"skill://" + name + "/SKILL.md", "sha256:x", 1}, {"skill://" + name + "/a.md", "sha256:y", 1}}});
  }
  return pack;
}

// With skills at 0 the pack digest and pack_check keep their defaults, which makes an add-on
// without a pack.
InstalledAddon addon(const std::string& id, int skills, bool enabled, std::uint64_t got_at = 0) {
  InstalledAddon a;
  a.id = id;
  a.got.version = "1";
  a.got.enabled = enabled;
  a.got.got_at = got_at;
  a.got.item.publisher = "Acme";
  if (skills > 0) {
    a.got.pack = "sha256:" + id;
    a.pack_check = pack_of(id, skills);
  }
  return a;
}

std::string outcome(const Result<void>& r) {
  if (r) return "ok";
  return Problem::from_error(r.error()).text();
}

TEST(SkillSlots, FifteenSkillsFromEnabledPacks) {
  // The enabled packs use 10 + 5 = 15 slots, exactly the limit. The disabled one uses none, but
  // switching it on would need a sixteenth.
  std::vector<InstalledAddon> list{addon("ten", 10, true), addon("five", 5, true), addon("one", 1, false)};
  EXPECT_EQ(skill_slots_left(list, "one"), 0u);
  EXPECT_EQ(outcome(check_addon_can_enable(list, "one")), R"(skillsFull {"max":15})");
  // Switching an enabled add-on on again doesn't count its own skills twice.
  EXPECT_EQ(outcome(check_addon_can_enable(list, "five")), "ok");
  // With "five" off, 10 slots are used and 5 are free, so one more skill fits.
  list[1].got.enabled = false;
  EXPECT_EQ(outcome(check_addon_can_enable(list, "one")), "ok");
  EXPECT_EQ(outcome(check_addon_can_enable(list, "none")), R"(addonUnknown {"id":"none"})");
  // A changed add-on counts nothing and can't be switched on.
  list[0].pack_check = std::string("notes/SKILL.md changed");
  // "ten" failed its check and "five" is off, so no pack counts and all 15 slots are free.
  EXPECT_EQ(skill_slots_left(list, "one"), 15u);
  EXPECT_EQ(outcome(check_addon_can_enable(list, "ten")), "packChanged: notes/SKILL.md changed");
  // There are slots to spare here and no pack at all, so the refusal can come only from
  // tool_check.
  InstalledAddon tool = addon("tool", 0, false);
  tool.got.tool = "sha256:t";
  tool.tool_check = std::string("server.wasm is missing");
  list.push_back(tool);
  EXPECT_EQ(outcome(check_addon_can_enable(list, "tool")), "packChanged: server.wasm is missing");
}

TEST(SkillsIndex, EnabledHealthyPacksInListOrder) {
  InstalledAddon first = addon("alpha", 10, true);
  InstalledAddon twin = addon("beta", 7, true);
  twin.pack_check = pack_of("alpha", 7);  // its skills share the first one's names
  // The twin now holds alpha0 to alpha6, which the first pack already supplied, and beta0, which
  // is new. The index gets 10 + 1 = 11 skills, with beta0 last; the disabled gamma adds none.
  std::get<skills::Pack>(twin.pack_check).skills.push_back(pack_of("beta", 7).skills[0]);
  InstalledAddon off = addon("gamma", 3, false);
  const skills::Index index = build_skills_index("/home/a/.codex", "/data/addons", {first, twin, off});
  EXPECT_EQ(index.schema, 1u);
  EXPECT_EQ(index.home, "/home/a/.codex");
  ASSERT_EQ(index.skills.size(), 11u);
  EXPECT_EQ(index.skills[0].item, "alpha");
  EXPECT_EQ(index.skills[0].files, std::vector<std::string>{"a.md"});
  EXPECT_EQ(index.skills[0].dir, "/data/addons/packs/alpha/1");
  EXPECT_EQ(index.skills[0].approved, "sha256:alpha");
  EXPECT_EQ(index.skills[10].name, "beta0");
  EXPECT_EQ(index.skills[10].item, "beta");

  // 10 + 6 = 16 skills is one over the limit. The index keeps them all in list order and marks
  // only the last, at position 15, as not listed.
  std::vector<InstalledAddon> many{addon("a", 10, true), addon("b", 6, true)};
  const skills::Index full = build_skills_index("/h", "/d", many);
  ASSERT_EQ(full.skills.size(), 16u);
  EXPECT_TRUE(full.skills[14].listed);
  EXPECT_FALSE(full.skills[15].listed);
}

class CollectTest : public test::AddonFixture {};

TEST_F(CollectTest, ChecksFoldersAndSortsByTimeThenId) {
  const fsys::path addons = dir.path() / "addons";
  const skills::test::Files files{{"notes/SKILL.md", "---\nname: notes\ndescription: Use it for notes.\n---\nx\n"}};
  std::vector<test::Entry> entries = pack_entries(files);
  Result<UnpackedPack> pack = unpack_pack(test::make_zip(entries), keys(), item(), pack_part({"notes"}));
  ASSERT_TRUE(pack);
  // The folder must be on disk before collecting, and its digest goes into the record below;
  // healthy() depends on both.
  ASSERT_TRUE(write_pack_folder(addons, *pack));
  std::map<std::string, Got> items;
  items["notes-kit"] = Got{"1.0.0", pack->pack.digest, std::nullopt, std::nullopt, true, 20, item()};
  items["b-later"] = Got{"1", std::nullopt, std::nullopt, std::nullopt, true, 30, item("b-later", "1")};
  // The digest has the usual form, but no tool was written to the folder, so tool_check ends up
  // holding a reason.
  items["z-same"] =
      Got{"1", std::nullopt, "sha256:" + std::string(64, '0'), std::nullopt, true, 10, item("z-same", "1")};
  // It shares time 10 with "z-same", so the id decides which of the two comes first.
  items["a-same"] = Got{"1", std::nullopt, std::nullopt, std::nullopt, true, 10, item("a-same", "1")};
  // As a path this id would lead out of the add-ons folder. The record still appears in the list,
  // with a reason in place of a pack.
  items["../evil"] = Got{"1", "sha256:x", std::nullopt, std::nullopt, true, 40, item()};
  const auto list = collect_sorted_items(items, addons, keys());
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].id, "a-same");
  EXPECT_EQ(list[1].id, "z-same");
  EXPECT_TRUE(std::holds_alternative<std::string>(list[1].tool_check));
  EXPECT_EQ(list[2].id, "notes-kit");
  EXPECT_EQ(list[2].skill_count(), 1u);
  EXPECT_TRUE(list[2].healthy());
  EXPECT_EQ(list[3].id, "b-later");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(list[3].pack_check));
  EXPECT_EQ(std::get<std::string>(list[4].pack_check), "not an add-on's id and version");
}

}  // namespace installed_test
}  // namespace zqv::runtime::addons
