/*
 * Checks the small in-place edits made to settings lists: adding catalog entries for models,
 * dropping models and workspaces, and removing duplicate skills. The edits work on the caller's
 * vector and keep the order of what remains. The last test covers a comparison of two
 * configuration texts that overlooks one switch.
 */
#include <gtest/gtest.h>

#include "zqv-records/settings/list_edits.hpp"

namespace zqv::runtime {
namespace {

// Only the id and the purpose matter to these tests; the other members are fixed filler, of which
// the 32000 context window and the vision flag reappear in the expected catalog entry.
RemoteModel remote(std::string id, Purpose purpose) {
  return RemoteModel{std::move(id), "n", RemoteKind::service, std::nullopt, "u", "m", 32000, true, purpose, false};
}

TEST(ListEdits, AddedModelEntriesSkipImageModels) {
  std::vector<AgentCatalogEntry> entries = {{"zqv-precise", "zqv-precise", "preset", std::nullopt, std::nullopt}};
  added_model_entries({remote("img1", Purpose::image), remote("chat1", Purpose::chat)}, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], (AgentCatalogEntry{"zqv-m-chat1", "zqv-m-chat1",
                                           "A model the person added; it keeps its server's sampling.", 32000, true}));
}

TEST(ListEdits, DropsByExactIdKeepingOrder) {
  // Two entries share the id "a" and both must go, while "A" stays because ids are compared
  // case-sensitively.
  std::vector<RemoteModel> models = {remote("a", Purpose::chat), remote("b", Purpose::chat),
                                     remote("a", Purpose::image), remote("A", Purpose::chat)};
  drop_remote_model(models, "zz");
  EXPECT_EQ(models.size(), 4u);
  drop_remote_model(models, "a");
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "b");
  EXPECT_EQ(models[1].id, "A");

  std::vector<CustomModel> custom(2);
  custom[0].id = "x";
  custom[1].id = "y";
  drop_custom_model(custom, "x");
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0].id, "y");
}

TEST(ListEdits, WorkspacesAreDroppedBySamePath) {
  // A trailing or doubled slash still names the same path, so "/a/b/" and "/a//b" go; "/a/B"
  // differs in case and stays.
  std::vector<std::filesystem::path> workspaces = {"/a/b/", "/c", "/a/B", "/a//b"};
  drop_workspace(workspaces, "/a/b");
  EXPECT_EQ(workspaces, (std::vector<std::filesystem::path>{"/c", "/a/B"}));
}

TEST(ListEdits, DedupSkillsKeepsTheFirstOfEachName) {
  struct SkillEntry {
    std::string name;
    int source;
  };
  std::vector<SkillEntry> skills = {{"a", 1}, {"a", 2}, {"b", 3}, {"b", 4}, {"c", 5}};
  dedup_skills(skills);
  ASSERT_EQ(skills.size(), 3u);
  EXPECT_EQ(skills[0].source, 1);
  EXPECT_EQ(skills[1].source, 3);
  EXPECT_EQ(skills[2].source, 5);
}

TEST(ListEdits, ConfigTextsDifferOtherThanInTheMediaSwitch) {
  const std::string base =
      "model = \"x\"\n\n[mcp_servers.media]\ncommand = \"q\"\nenabled = true\n\n"
      "[mcp_servers.web]\ncommand = \"q\"\nenabled = true\n";
  std::string media_off = base;
  // find reaches the first switch, in the media table, and rfind below reaches the last, in the
  // web table; 14 is the length of "enabled = true".
  media_off.replace(media_off.find("enabled = true"), 14, "enabled = false");
  std::string web_off = base;
  web_off.replace(web_off.rfind("enabled = true"), 14, "enabled = false");
  EXPECT_FALSE(config_text_differs(base, base));
  EXPECT_FALSE(config_text_differs(base, media_off));
  EXPECT_TRUE(config_text_differs(base, web_off));
  EXPECT_TRUE(config_text_differs(base, base + "# a comment\n"));
  // Neither text is valid TOML, so even one trailing space counts as a difference.
  EXPECT_TRUE(config_text_differs("not = [valid", "not = [valid "));
  EXPECT_FALSE(config_text_differs("not = [valid", "not = [valid"));
}

}  // namespace
}  // namespace zqv::runtime
