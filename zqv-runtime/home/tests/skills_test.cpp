// The skills folder, its SKILL.md files, imports and AGENTS.md.

#include "zqv-runtime/home/skills.hpp"

#include <gtest/gtest.h>

#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;
using testing::get;
using testing::problem_code;
using testing::put;

class Skills : public ::testing::Test {
 protected:
  stdfs::path home() const { return root_ / "home"; }
  stdfs::path skill_md(std::string_view folder) const { return home() / "skills" / folder / "SKILL.md"; }
  void write_skill(std::string_view folder, std::string_view text) {
    stdfs::create_directories(home() / "skills" / folder);
    put(skill_md(folder), text);
  }
  testing::TempDir root_;
};

TEST_F(Skills, SavedDescriptionIsOneLineAndReadsBack) {
  // The carriage return and the line feed each become a space, hence the two spaces after
  // "weekly". The space at the end is cut, quotes and backslashes are escaped, and the blank end
  // of the body shrinks to one line feed.
  const Skill skill{"weekly-report", "Use for the weekly\r\nreport \"draft\" \\ ", "Steps.\n\n  \n"};
  ASSERT_TRUE(save_skill(home(), skill));
  EXPECT_EQ(
      get(skill_md("weekly-report")),
      "---\nname: weekly-report\ndescription: \"Use for the weekly  report \\\"draft\\\" \\\\\"\n---\n\nSteps.\n");
  const Result<Skill> read = read_skill(home(), "weekly-report");
  ASSERT_TRUE(read);
  // Reading undoes the escaping but not the tidying, so the result equals the stored form and not
  // the skill first passed in.
  EXPECT_EQ(*read, (Skill{"weekly-report", "Use for the weekly  report \"draft\" \\", "Steps."}));
  EXPECT_TRUE(skill_exists(home(), "weekly-report"));
  // The capital must make this false even on a file system that ignores case, where the folder
  // would be found.
  EXPECT_FALSE(skill_exists(home(), "Weekly-report"));
}

TEST_F(Skills, SaveAndReadRefusals) {
  // The description is judged after line breaks and outer spaces are removed, so one made only of
  // those counts as missing.
  EXPECT_EQ(problem_code(save_skill(home(), {"a", " \r\n ", "b"})), "skillNoDescription");
  EXPECT_EQ(problem_code(save_skill(home(), {"a", "d", std::string(kMaxSkillTextBytes + 1, 'x')})), "textTooLong");
  // The description has the same limit as the body, 65536 bytes.
  EXPECT_EQ(testing::problem_of(save_skill(home(), {"a", std::string(kMaxSkillTextBytes + 1, 'x'), "b"}))
                .params.at("maxBytes"),
            65536);
  // A body of exactly the limit passes, so the front matter written around it doesn't count
  // towards the body's size.
  EXPECT_TRUE(save_skill(home(), {"a", "d", std::string(kMaxSkillTextBytes, 'x')}));
  // All three calls share one rule for names. Without it, ".." or "a/b" would lead away from a
  // direct child of the skills folder, and ".system" would reach the agent's own skills.
  for (const char* bad : {"Upper", "-lead", "", "a/b", "..", ".system", "a\n"}) {
    EXPECT_EQ(problem_code(read_skill(home(), bad)), "skillBadName") << bad;
    EXPECT_EQ(problem_code(save_skill(home(), {bad, "d", "b"})), "skillBadName") << bad;
    EXPECT_EQ(problem_code(delete_skill(home(), bad)), "skillBadName") << bad;
  }
  EXPECT_EQ(testing::problem_of(read_skill(home(), "Upper")).params.at("name"), "Upper");
  EXPECT_EQ(problem_code(read_skill(home(), "missing")), "skillUnknown");
  // A lone \xe9 is "é" in Latin-1 but not valid UTF-8. Such a file is treated as no skill at all,
  // not repaired.
  write_skill("latin1", "---\ndescription: caf\xe9\n---\n");
  EXPECT_EQ(problem_code(read_skill(home(), "latin1")), "skillUnknown");
}

TEST_F(Skills, ParsingHandWrittenFiles) {
  struct Case {
    std::string text;
    Skill skill;
  };
  // Text without front matter is all body. Windows line ends are turned into line feeds, and both
  // quote styles are undone. The name "s" passed in wins over "name: other". The closing dashes
  // need no line feed after them, and the key must match in full: "descriptions" is ignored.
  const std::vector<Case> cases = {
      {"No front matter.\r\nSecond line.  \n\n", {"s", "", "No front matter.\nSecond line."}},
      {"---\ndescription: 'single quoted'\n---\n\n\nBody\n", {"s", "single quoted", "Body"}},
      {"---\r\ndescription: \"say \\\"hi\\\"\"\r\n---\r\nBody", {"s", "say \"hi\"", "Body"}},
      {"---\nname: other\ndescription:   spaced   \n---", {"s", "spaced", ""}},
      {"---\ndescriptions: no\n---\nB", {"s", "", "B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_skill("s", c.text), c.skill) << c.text;
}

TEST_F(Skills, DeleteOnlyRealSkillFolders) {
  write_skill("real", "---\ndescription: d\n---\n");
  // A folder without SKILL.md isn't a skill, so deletion leaves it alone and reports it like a
  // missing one.
  stdfs::create_directories(home() / "skills" / "empty");
  stdfs::create_directories(root_ / "outside");
  put(root_ / "outside" / "SKILL.md", "x");
  // The linked folder does hold a SKILL.md, so only the check for a link stops the deletion from
  // reaching files outside the home.
  stdfs::create_directory_symlink(root_ / "outside", home() / "skills" / "linked");
  EXPECT_EQ(problem_code(delete_skill(home(), "empty")), "skillUnknown");
  EXPECT_EQ(problem_code(delete_skill(home(), "linked")), "skillUnknown");
  EXPECT_EQ(problem_code(delete_skill(home(), "missing")), "skillUnknown");
  EXPECT_TRUE(stdfs::exists(root_ / "outside" / "SKILL.md"));
  ASSERT_TRUE(delete_skill(home(), "real"));
  EXPECT_FALSE(stdfs::exists(home() / "skills" / "real"));
}

TEST_F(Skills, ListingByFrontMatterNameWithOneRowPerName) {
  EXPECT_TRUE(list_skills(home()).empty());
  // Both folders claim the name "shared", and b-folder is written first. The row from a-folder
  // wins, so the choice follows folder order and not the order of writing.
  write_skill("b-folder", "---\nname: shared\ndescription: from b\n---\n");
  write_skill("a-folder", "---\nname: shared\ndescription: from a\n---\n");
  write_skill("plain", "Just text.");
  write_skill(".system", "---\ndescription: agent's own\n---\n");
  write_skill("bad-text", "caf\xe9");
  stdfs::create_directories(home() / "skills" / "no-file");
  put(home() / "skills" / "loose.md", "x");
  // Rows are sorted by name. A skill without front matter is listed under its folder's name with
  // an empty description. The agent's own folder, invalid text, a folder without SKILL.md and a
  // loose file are passed over without an error.
  EXPECT_EQ(list_skills(home()), (std::vector<SkillSummary>{{"plain", "", "plain"}, {"shared", "from a", "a-folder"}}));
}

TEST_F(Skills, AgentsMd) {
  // A missing file reads as empty text, so callers need no separate case for it.
  EXPECT_EQ(read_agents_md(home()), "");
  ASSERT_TRUE(write_agents_md(home(), "  Be brief.\n"));
  EXPECT_EQ(read_agents_md(home()), "  Be brief.\n");
  // Text of spaces alone removes the file. The next blank write finds no file to remove and still
  // succeeds.
  ASSERT_TRUE(write_agents_md(home(), "   "));
  EXPECT_FALSE(stdfs::exists(home() / "AGENTS.md"));
  ASSERT_TRUE(write_agents_md(home(), "\n"));
  EXPECT_EQ(problem_code(write_agents_md(home(), std::string(kMaxSkillTextBytes + 1, 'x'))), "textTooLong");
}

// The agent reads the file as its instructions: what no editor shows never
// reaches it, and line breaks of any kind arrive as line feeds.
TEST_F(Skills, AgentsMdKeepsNoControlCharacters) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of a literal; as a plain C string the first text would end
  // at its zero byte. Of the colour code only the escape byte goes, so "[31m" stays as visible
  // text. Tabs are kept, and U+0085 is removed although it takes two bytes in UTF-8.
  const struct {
    std::string given;
    std::string written;
  } cases[] = {
      {"Be\0 brief."s, "Be brief."},
      {"One\r\nTwo\rThree\n"s, "One\nTwo\nThree\n"},
      {"\tIndented\x1b[31m red\x7f\u0085."s, "\tIndented[31m red."},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_agents_md(home(), c.given));
    EXPECT_EQ(get(home() / "AGENTS.md"), c.written);
  }
  // Nothing but control characters is no instruction at all.
  ASSERT_TRUE(write_agents_md(home(), "\0\x01\x02"s));
  // Removing the control characters comes before the test for blank text, so this input deletes
  // the file.
  EXPECT_FALSE(stdfs::exists(home() / "AGENTS.md"));
}

// The source folder's default name has capitals and a space, so it is no valid skill name. An
// import from it can succeed only with a name taken from the front matter.
class SkillImport : public Skills {
 protected:
  stdfs::path source(std::string_view name = "My Skill") const { return root_ / "picked" / name; }
  void make_source(std::string_view skill_text, std::string_view name = "My Skill") {
    stdfs::create_directories(source(name) / "scripts");
    put(source(name) / "SKILL.md", skill_text);
    put(source(name) / "scripts" / "run.py", "print(1)\n");
  }
};

TEST_F(SkillImport, CopiesTheFolderWithoutLinksAndGit) {
  make_source("---\nname: report\ndescription: Reports\n---\nDo it.\r\n");
  stdfs::create_directories(source() / ".git" / "objects");
  // These 2100 files exceed the limit of 2000 entries, so .git must be left out of the count as
  // well as the copy.
  for (int i = 0; i < 2100; ++i) put(source() / ".git" / "objects" / std::to_string(i), "");
  put(root_ / "secret.txt", "secret");
  // The link points outside the picked folder. It is left out and not followed, so the file's
  // content never lands in the home.
  stdfs::create_symlink(root_ / "secret.txt", source() / "link.txt");
  const Result<Skill> imported = import_skill_folder(home(), source());
  ASSERT_TRUE(imported) << imported.error().full_text();
  EXPECT_EQ(*imported, (Skill{"report", "Reports", "Do it."}));
  // SKILL.md is copied byte for byte, Windows line end included; only the returned Skill is
  // tidied.
  EXPECT_EQ(get(skill_md("report")), "---\nname: report\ndescription: Reports\n---\nDo it.\r\n");
  EXPECT_EQ(get(home() / "skills" / "report" / "scripts" / "run.py"), "print(1)\n");
  EXPECT_FALSE(stdfs::exists(home() / "skills" / "report" / ".git"));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(home() / "skills" / "report" / "link.txt")));
  EXPECT_FALSE(stdfs::exists(home() / ".skill-imports"));

  // The name is taken by the first import, and a second one is refused and not merged or written
  // over.
  EXPECT_EQ(problem_code(import_skill_folder(home(), source())), "skillExists");
}

TEST_F(SkillImport, Refusals) {
  make_source("---\ndescription: no name\n---\n");
  // Without a name in the front matter the folder's name is used, and "My Skill" then fails the
  // name rule.
  EXPECT_EQ(testing::problem_of(import_skill_folder(home(), source())).params.at("name"), "My Skill");
  make_source("---\ndescription: d\n---\n", "folder-name");
  // Appending an empty part gives a path with a trailing slash, whose filename() is empty. The
  // folder's name has to be found all the same.
  const Result<Skill> by_folder = import_skill_folder(home(), source("folder-name") / "");
  ASSERT_TRUE(by_folder) << by_folder.error().full_text();
  EXPECT_EQ(by_folder->name, "folder-name");

  make_source("---\nname: nodesc\n---\n", "nodesc");
  EXPECT_EQ(problem_code(import_skill_folder(home(), source("nodesc"))), "skillNoDescription");
  stdfs::create_directories(source("empty"));
  EXPECT_EQ(problem_code(import_skill_folder(home(), source("empty"))), "skillNoSkillMd");
  stdfs::create_directories(source("linked"));
  // A linked SKILL.md counts as missing, in line with links being left out of the copy.
  stdfs::create_symlink(source("nodesc") / "SKILL.md", source("linked") / "SKILL.md");
  EXPECT_EQ(problem_code(import_skill_folder(home(), source("linked"))), "skillNoSkillMd");
}

TEST_F(SkillImport, LimitsOnEntriesAndBytes) {
  make_source("---\nname: many\ndescription: d\n---\n");
  for (int i = 0; i < 1997; ++i) put(source() / ("f" + std::to_string(i)), "");
  // SKILL.md, scripts/, scripts/run.py and 1997 files: 2000 entries.
  ASSERT_TRUE(import_skill_folder(home(), source()));
  // The first import has to go, or the next one would be refused because the skill exists, before
  // showing anything about the limit.
  stdfs::remove_all(home() / "skills" / "many");
  // This is entry number 2001, one more than allowed.
  put(source() / "one-more", "");
  const Problem too_many = testing::problem_of(import_skill_folder(home(), source()));
  EXPECT_EQ(too_many.code, "skillTooLarge");
  EXPECT_EQ(too_many.params.at("maxFiles"), 2000);
  EXPECT_EQ(too_many.params.at("maxMib"), 50);
  // A refused import leaves no partly filled skill folder behind.
  EXPECT_FALSE(stdfs::exists(home() / "skills" / "many"));

  make_source("---\nname: big\ndescription: d\n---\n", "big");
  {
    std::ofstream out(source("big") / "data.bin", std::ios::binary);
    // Seeking to 50 MiB and writing one byte makes a file of 52428801 bytes, one over the limit,
    // without writing the rest. The inner block closes the stream, so the byte is on disk before
    // the import measures the folder.
    out.seekp(50 * 1024 * 1024);
    out.put('x');
  }
  EXPECT_EQ(problem_code(import_skill_folder(home(), source("big"))), "skillTooLarge");
  EXPECT_FALSE(stdfs::exists(home() / "skills" / "big"));
}

}  // namespace
}  // namespace zqv::runtime::home
