/*
 * Pins the JSON text of the skills index, then reads index files back and looks entries up by
 * name. The same sample index serves all three tests, so a change to it also changes the expected
 * text in the layout test. Reading is all or nothing: one bad entry makes read_index return
 * nullopt rather than a shorter list.
 */
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-skills/index.hpp"

namespace zqv::skills {
namespace index_test {
namespace test = zqv::test;  // the shared helpers, not this library's own

// Fields are filled by position, so reordering the members of the entry type would silently swap
// strings here. The first skill has quotes to escape and a file list.
Index sample() {
  Index index{kIndexSchema, "/home/p/.marrowby", {}};
  index.skills.push_back({"notes",
                          "Use it \"now\".",
                          true,
                          {"ref/guide.md", "t.txt"},
                          "notes-kit",
                          "1.0.0",
                          "Acme",
                          "/data/addons/packs/notes-kit/1.0.0",
                          "sha256:" + std::string(64, 'a')});
  // Covers the empty forms: a blank description and no files, which must be written as "[]" on one
  // line.
  index.skills.push_back({"tables",
                          "",
                          false,
                          {},
                          "notes-kit",
                          "1.0.0",
                          "Acme",
                          "/data/addons/packs/notes-kit/1.0.0",
                          "sha256:" + std::string(64, 'b')});
  return index;
}

TEST(SkillsIndex, WrittenInItsFixedLayout) {
  EXPECT_EQ(*index_to_json(sample()),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"home\": \"/home/p/.marrowby\",\n"
            "  \"skills\": [\n"
            "    {\n"
            "      \"name\": \"notes\",\n"
            "      \"description\": \"Use it \\\"now\\\".\",\n"
            "      \"listed\": true,\n"
            "      \"files\": [\n"
            "        \"ref/guide.md\",\n"
            "        \"t.txt\"\n"
            "      ],\n"
            "      \"item\": \"notes-kit\",\n"
            "      \"version\": \"1.0.0\",\n"
            "      \"publisher\": \"Acme\",\n"
            "      \"dir\": \"/data/addons/packs/notes-kit/1.0.0\",\n"
            "      \"approved\": \"sha256:" +
                std::string(64, 'a') +
                "\"\n"
                "    },\n"
                "    {\n"
                "      \"name\": \"tables\",\n"
                "      \"description\": \"\",\n"
                "      \"listed\": false,\n"
                "      \"files\": [],\n"
                "      \"item\": \"notes-kit\",\n"
                "      \"version\": \"1.0.0\",\n"
                "      \"publisher\": \"Acme\",\n"
                "      \"dir\": \"/data/addons/packs/notes-kit/1.0.0\",\n"
                "      \"approved\": \"sha256:" +
                std::string(64, 'b') +
                "\"\n"
                "    }\n"
                "  ]\n"
                "}\n");
  EXPECT_EQ(*index_to_json(Index{1, "/h", {}}), "{\n  \"schema\": 1,\n  \"home\": \"/h\",\n  \"skills\": []\n}\n");
  // The byte 0xff can't occur in UTF-8, so this home has no JSON form and the writer returns
  // nothing instead of a damaged file.
  EXPECT_FALSE(index_to_json(Index{1, std::filesystem::path("/h\xff"), {}}));
}

TEST(SkillsIndex, ReadBackOrRefusedWhole) {
  test::TempDir dir;
  const auto file = dir / "skills.json";
  // The file doesn't exist yet, and that gives nullopt rather than an exception.
  EXPECT_EQ(read_index(file), std::nullopt);
  test::put(file, *index_to_json(sample()));
  EXPECT_EQ(read_index(file), sample());
  // Left without its closing brace so that a case can append a further member before closing it.
  const std::string entry =
      R"({"name":"a","description":"","listed":true,"files":[],"item":"i","version":"1","publisher":"p","dir":"/d","approved":"x")";
  // Unknown members are ignored and a plain array is read by position. Refused are a schema above
  // 1, negative or fractional, an entry without "approved", a member given twice, and anything
  // after the closing brace. Schema 0 with an empty home is still read.
  struct Case {
    std::string text;
    bool read;
  } cases[] = {
      {R"({"schema":0,"home":"","skills":[]})", true},
      {R"({"schema":1,"home":"/h","skills":[)" + entry + R"(,"extra":1}],"more":2})", true},
      {R"([1,"/h",[["a","",true,[],"i","1","p","/d","x"]]])", true},
      {R"({"schema":2,"home":"/h","skills":[]})", false},
      {R"({"schema":-1,"home":"/h","skills":[]})", false},
      {R"({"schema":1.5,"home":"/h","skills":[]})", false},
      {R"({"schema":1,"home":"/h","skills":[{"name":"a","description":"","listed":true,"files":[],"item":"i","version":"1","publisher":"p","dir":"/d"}]})",
       false},
      {R"({"schema":1,"home":"/h","skills":[)" + entry + R"(,"listed":1}]})", false},
      {R"({"schema":1,"home":"/h","skills":[]} {})", false},
  };
  for (const Case& c : cases) {
    test::put(file, c.text);
    EXPECT_EQ(read_index(file).has_value(), c.read) << c.text;
  }
}

TEST(SkillsIndex, LookupIsExact) {
  const Index index = sample();
  // The result points into the index's own vector, so it is compared by address and is valid only
  // while that index lives unchanged.
  EXPECT_EQ(find_skill_entry(index, "tables"), &index.skills[1]);
  for (const char* name : {"Notes", " notes", "note"}) EXPECT_EQ(find_skill_entry(index, name), nullptr) << name;
}

}  // namespace index_test
}  // namespace zqv::skills
