/*
 * Checks how a SKILL.md is split into front matter and body, how config.toml switches skills off,
 * and how both combine when a skill is looked up by name in a home folder. The first tests feed
 * text straight to the parsing functions. The HomeSkills tests write real files under "skills" in
 * a temporary home, then compare the folder that the lookup chose. Later steps of a test build on
 * the files left by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-core/toml/document.hpp"
#include "zqv-skills/front_matter.hpp"

namespace zqv::skills {
namespace front_matter_test {
namespace test = zqv::test;  // the shared helpers, not this library's own

namespace stdfs = std::filesystem;

TEST(FrontMatter, Split) {
  // The opening line must be exactly "---" at the very start, ended by a bare newline.
  // "---\n---\nBody" has no line between the markers and doesn't split, while one empty line
  // between them gives empty front matter.
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::string>> split;
  } cases[] = {
      {"---\nname: a\n---\nBody", {{"name: a", "Body"}}},
      {"---\nname: a\n---", {{"name: a", ""}}},
      {"---\n---\nBody", std::nullopt},
      {"---\n\n---", {{"", ""}}},
      {"--- \nname: a\n---\n", std::nullopt},
      {"\n---\nname: a\n---\n", std::nullopt},
      {"---\r\nname: a\r\n---\r\nBody", std::nullopt},
      {"no", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = split_front_matter(c.text);
    // Stops the test on a mismatch, so c.split is known to hold a value when it is dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.split.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->front_matter, c.split->first) << c.text;
      EXPECT_EQ(got->body, c.split->second) << c.text;
    }
  }
}

TEST(FrontMatter, Values) {
  // The key must start its line, match in case and be followed at once by the colon; the first
  // match wins. An absent key gives nullopt, but "name:" gives an empty string. A quote is dropped
  // only at the ends, so text after a closing quote keeps that quote: "a" # note becomes a" #
  // note.
  struct Case {
    std::string front_matter;
    std::optional<std::string> name;
  } cases[] = {
      {"name: a\nname: b", "a"},
      {"Name: a", std::nullopt},
      {" name: a", std::nullopt},
      {"name : a", std::nullopt},
      {"names: x", std::nullopt},
      {"name", std::nullopt},
      {"name:", ""},
      {"name: \"pdf-tools\"", "pdf-tools"},
      {"name: 'pdf-tools'", "pdf-tools"},
      {"name: ''a''", "a"},
      {"name: \"a\" # note", "a\" # note"},
      {"name: \"say \\\"hi\\\"\"", "say \"hi\""},
      {"a: 1\r\nname: x\r", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(front_matter_value(c.front_matter, "name"), c.name) << c.front_matter;
}

TEST(FrontMatter, Body) {
  EXPECT_EQ(skill_body("---\nname: a\n---\n\n\nText  \n\n"), "Text");
  EXPECT_EQ(skill_body("\n\nPlain text"), "Plain text");
  // Blank lines before the text are dropped, but the first text line keeps its indentation.
  EXPECT_EQ(skill_body("---\nname: a\n---\n  indented"), "  indented");
}

// Pass only TOML that parses, since the result is dereferenced at once.
std::vector<SkillConfigEntry> entries(const std::string& toml) {
  return skill_config_entries(*toml::Document::parse(toml));
}

TEST(SkillConfig, EntriesAndSwitches) {
  using E = std::vector<SkillConfigEntry>;
  EXPECT_EQ(entries("[[skills.config]]\nname = \"pdf\"\nenabled = false\n"), (E{{"pdf", false}}));
  EXPECT_EQ(entries("[[skills.config]]\npath = \"/x/pdf/SKILL.md\"\n"), (E{{"pdf", true}}));
  // After C++ and TOML unescaping the path is C:\s\pdf\, so backslashes count as separators and a
  // trailing one is ignored.
  EXPECT_EQ(entries("[[skills.config]]\npath = \"C:\\\\s\\\\pdf\\\\\"\n"), (E{{"pdf", true}}));
  // A name that isn't a string is passed over and the path's last part is used instead.
  EXPECT_EQ(entries("[[skills.config]]\nname = 5\npath = \"a/pdf\"\n"), (E{{"pdf", true}}));
  // Only a real boolean switches a skill off; the string "false" leaves it on.
  EXPECT_EQ(entries("[[skills.config]]\nname = \"a\"\nenabled = \"false\"\n"), (E{{"a", true}}));
  // An entry yields nothing if it has neither name nor path, or if its path ends in "..".
  EXPECT_EQ(entries("[[skills.config]]\nenabled = false\n[[skills.config]]\npath = \"x/..\"\n"), E{});
  EXPECT_EQ(entries("skills = { config = [{ name = \"a\", enabled = false }] }\n"), E{});
  EXPECT_EQ(entries("[skills]\nconfig = 1\n"), E{});

  // For repeated names the last entry decides.
  const E twice{{"pdf", false}, {"pdf", true}};
  EXPECT_TRUE(skill_enabled(twice, "pdf", "x"));
  // An entry matches on either of the two names given, here the second.
  EXPECT_FALSE(skill_enabled(E{{"pdf", false}}, "other", "pdf"));
  EXPECT_TRUE(skill_enabled(E{}, "pdf", "pdf"));
}

class HomeSkills : public ::testing::Test {
 protected:
  void skill(const stdfs::path& relative, const std::string& text) {
    stdfs::create_directories(home.path() / "skills" / relative);
    test::put(home.path() / "skills" / relative / "SKILL.md", text);
  }
  std::string found_dir(std::string_view name) {
    SkillLookup lookup = find_skill_in_home(home.path(), name);
    if (std::holds_alternative<lookup::SwitchedOff>(lookup)) return "switched off";
    if (std::holds_alternative<lookup::NotFound>(lookup)) return "not found";
    // Refers into the local lookup, which therefore has to be a named variable that lives until
    // the return.
    const auto& found = std::get<lookup::Found>(lookup);
    return stdfs::relative(found.dir, home.path() / "skills").string() + (found.builtin ? " builtin" : "");
  }
  test::TempDir home;
};

TEST_F(HomeSkills, FindsByNameUserSkillsFirst) {
  skill(".system/pdf", "---\nname: pdf\n---\nBuilt in.");
  skill("pdf", "---\r\nname: pdf\r\n---\r\nMine.\r\n");
  skill("folder-named", "No front matter.");
  skill("x/declared", "---\nname: other-name\n---\n");
  skill("a/b/c/d/e/six", "six levels");
  // Six folders below "skills" is the deepest level searched, so this one, at seven, must stay
  // unfound.
  skill("a/b/c/d/e/f/seven", "seven levels");
  skill("outer", "Outer.");
  // The search doesn't go below a folder that is itself a skill, so "outer" hides this one.
  skill("outer/inner", "Inner.");
  stdfs::create_directories(home / "skills" / "utf16");
  // The length is given because the text ends in a zero byte, which a plain C string would lose.
  // The bytes aren't UTF-8, so the file is no skill.
  test::put(home / "skills" / "utf16" / "SKILL.md", std::string("\xff\xfe"
                                                                "n\0",
                                                                4));
  stdfs::create_directories(home / "elsewhere" / "linked");
  test::put(home / "elsewhere" / "linked" / "SKILL.md", "Linked.");
  stdfs::create_directory_symlink(home / "elsewhere" / "linked", home / "skills" / "linked");

  EXPECT_EQ(found_dir("pdf"), "pdf");
  // The file was written with CRLF line ends; the lookup returns them as plain newlines, the only
  // form split_front_matter accepts.
  EXPECT_EQ(std::get<lookup::Found>(find_skill_in_home(home.path(), "pdf")).text, "---\nname: pdf\n---\nMine.\n");
  EXPECT_EQ(found_dir("folder-named"), "folder-named");
  EXPECT_EQ(found_dir("other-name"), "x/declared");
  // Once the front matter declares a name, the folder's own name no longer finds the skill.
  EXPECT_EQ(found_dir("declared"), "not found");
  EXPECT_EQ(found_dir("six"), "a/b/c/d/e/six");
  EXPECT_EQ(found_dir("seven"), "not found");
  EXPECT_EQ(found_dir("inner"), "not found");
  EXPECT_EQ(found_dir("utf16"), "not found");
  EXPECT_EQ(found_dir("linked"), "not found");
  EXPECT_EQ(find_skill_in_home("relative/home", "pdf").index(), 2u);

  stdfs::remove_all(home / "skills" / "pdf");
  EXPECT_EQ(found_dir("pdf"), ".system/pdf builtin");
  skill("pdf", "Mine again.");
  test::put(home / "config.toml", "[[skills.config]]\nname = \"pdf\"\nenabled = false\n");
  EXPECT_EQ(found_dir("pdf"), "switched off");
  // A config that doesn't parse counts as having no switches, so the skill is found again.
  test::put(home / "config.toml", "not = [toml");
  EXPECT_EQ(found_dir("pdf"), "pdf");
}

// Only the head of each SKILL.md is read to learn its name; the chosen one is
// then read whole.
TEST_F(HomeSkills, NamesComeFromTheHeadOfEachFile) {
  const std::string body(200 * 1024, 'b');
  const std::string long_front = "---\nname: long\n---\n";
  skill("big", long_front + body);
  // The 70 KiB description pushes the name line past the 64 KiB head, so the skill goes by its
  // folder name, "late".
  skill("late", "---\ndescription: " + std::string(70 * 1024, 'd') + "\nname: hidden\n---\nBody.");
  // A character split where the head ends.
  const std::string split = "---\nname: split-name\n---\n";
  // The front matter is 25 bytes and the filler 65510, so the two-byte é starts at offset 65535
  // and the head ends after its first byte. That cut must not make the file count as bad UTF-8.
  skill("split", split + std::string(64 * 1024 - split.size() - 1, 'x') + "\u00e9 and on.");
  // A file whose tail isn't UTF-8 is no skill: the next of the name is taken.
  skill("a-bad-tail", "---\nname: twin\n---\n" + body + "\xff");
  skill("b-good", "---\nname: twin\n---\nGood.");

  SkillLookup big = find_skill_in_home(home.path(), "long");
  const auto* found = std::get_if<lookup::Found>(&big);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->text, long_front + body);
  EXPECT_EQ(found_dir("hidden"), "not found");
  EXPECT_EQ(found_dir("late"), "late");
  EXPECT_EQ(found_dir("split-name"), "split");
  EXPECT_EQ(found_dir("twin"), "b-good");
}

}  // namespace front_matter_test
}  // namespace zqv::skills
