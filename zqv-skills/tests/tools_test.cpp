/*
 * Checks the paging, argument and tool list helpers with tables and fixed strings, then runs whole
 * tool calls against a signed pack on disk. The SkillCalls fixture installs that pack, writes an
 * index and a home skill in temporary folders, and builds a SkillsServer that trusts the signing
 * key. Calls read the index and the files again each time, so a test can change the disk between
 * two calls and see the next answer change. Many replies are compared whole, so a change of
 * wording in the tools has to be made here too.
 */
#include <gtest/gtest.h>

#include "zqv-skills/index.hpp"
#include "zqv-skills/tests/pack_fixture.hpp"
#include "zqv-skills/tools.hpp"

namespace zqv::skills {
namespace {

using json::Value;

// Lengths are in bytes. A page ends after a line where it can, never inside a UTF-8 character, and
// `more` is false once the page reaches the end of the text.
TEST(SkillPaging, Pages) {
  const std::string lines = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += std::string(99, 'a' + i % 26) + "\n";
    return s;
  }();
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t cursor;
    std::size_t length;
    bool more;
  } cases[] = {
      {"whole lines", lines, 0, 20000, true},
      {"the rest", lines, 20000, 5000, false},
      {"one long line", std::string(30000, 'x'), 0, 20000, true},
      {"exactly the limit", std::string(20000, 'x'), 0, 20000, false},
      {"one byte over", std::string(20001, 'x'), 0, 20000, true},
      {"the last byte", std::string(20001, 'x'), 20000, 1, false},
      {"cut inside a character", std::string(19999, 'x') + "\xC3\xA9" + std::string(10, 'x'), 0, 19999, true},
      {"past the end", "abc", 99, 0, false},
  };
  // In "cut inside a character" the two-byte character takes bytes 19999 and 20000, so a cut at
  // 20,000 would split it and the page stops at 19,999. A cursor past the end gives an empty last
  // page, not an error.
  for (const Case& c : cases) {
    const TextPage page = page_text(c.text, c.cursor, kPageBytes);
    EXPECT_EQ(page.text.size(), c.length) << c.what;
    EXPECT_EQ(page.more, c.more) << c.what;
  }
  // Byte 3 is the second byte of the accented character, so the page steps back and starts at byte
  // 2. In the second check the only character has three bytes and the limit is two: it is given
  // whole, since an empty page would never move the cursor on.
  const std::string accented = "ab\xC3\xA9z";
  EXPECT_EQ(page_text(accented, 3, kPageBytes).text, "\xC3\xA9z");               // starts at the character
  EXPECT_EQ(page_text(std::string("\xE2\x80\xA6"), 0, 2).text, "\xE2\x80\xA6");  // at least one character
}

// Cursors may come as strings or numbers. Blank text and null count as no cursor and mean the
// start.
TEST(SkillArguments, CursorsAndTexts) {
  struct Case {
    Value cursor;
    std::variant<std::uint64_t, std::string> expected;
  } cases[] = {
      {"+7", std::uint64_t{7}},
      {7, std::uint64_t{7}},
      {" ", std::uint64_t{0}},
      {nullptr, std::uint64_t{0}},
      {"-7", "\"-7\" isn't a cursor: pass the one the previous result gave."},
      {"7.0", "\"7.0\" isn't a cursor: pass the one the previous result gave."},
      {"x", "\"x\" isn't a cursor: pass the one the previous result gave."},
      {"+", "\"+\" isn't a cursor: pass the one the previous result gave."},
      {std::string(20, '9'), "\"" + std::string(20, '9') + "\" isn't a cursor: pass the one the previous result gave."},
  };
  // Twenty nines are all digits but exceed the largest 64-bit value, 18446744073709551615, so they
  // get the same refusal as text that isn't a number. The refusal quotes the argument as it was
  // given, sign included.
  for (const Case& c : cases)
    EXPECT_EQ(cursor_arg(Value{{"cursor", c.cursor}}), c.expected) << json::to_compact(c.cursor);
  EXPECT_EQ(skill_text_arg(Value{{"skill", " pdf "}}, "skill"), "pdf");
  EXPECT_EQ(skill_text_arg(Value{{"skill", 42}}, "skill"), "42");
  EXPECT_EQ(skill_text_arg(Value{{"skill", true}}, "skill"), std::nullopt);
  EXPECT_EQ(skill_text_arg(Value::array({"pdf"}), "skill"), std::nullopt);
}

// The limit of 200 counts characters, with the ellipsis as one of them. Runs of white space, the
// wide space U+3000 included, shrink to one space.
TEST(SkillTools, ShortDescriptions) {
  EXPECT_EQ(short_description(" a\tb\n\u3000c "), "a b c");
  EXPECT_EQ(short_description(std::string(200, 'x')), std::string(200, 'x'));
  // The text has 201 characters. The first 199 end in the space, which is trimmed before the
  // ellipsis is added, so the result has 199 characters and not 200.
  EXPECT_EQ(short_description(std::string(198, 'x') + " yy"), std::string(198, 'x') + "\u2026");
  EXPECT_EQ(short_description(std::string(201, 'x')), std::string(199, 'x') + "\u2026");
}

// The folder and digest name nothing real, which is fine here: building the tool list uses only an
// entry's name, description, files and listed flag.
index::Entry entry(std::string name, bool listed, std::vector<std::string> files = {}) {
  return {std::move(name), "Use it.", listed, std::move(files), "kit", "1.0.0", "Acme", "/nowhere", "sha256:x"};
}

// No listed skill means no tools at all, not a tool with an empty list.
TEST(SkillTools, ToolListFromTheIndex) {
  EXPECT_EQ(build_skill_tools(Index{}), Value::array());
  EXPECT_EQ(build_skill_tools(Index{1, "/h", {entry("a", false)}}), Value::array());
  const Value one = build_skill_tools(Index{1, "/h", {entry("notes", true)}});
  // The JSON is compared byte for byte because the digest below is taken over this same text: any
  // change to a description or schema changes the digest and the revision.
  EXPECT_EQ(
      json::to_compact(one),
      R"([{"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,"title":"Load a skill"},)"
      R"("description":"Load the full instructions of a skill. When the person's request matches one of the skills below, call this first, then follow the instructions it returns.\n\nSkills:\n- notes: Use it.",)"
      R"("inputSchema":{"additionalProperties":false,"properties":{"cursor":{"description":"Continue where the previous result stopped: the cursor it gave, as written.","type":"string"},"skill":{"description":"Name of the skill to load.","type":"string"}},"required":["skill"],"type":"object"},"name":"load_skill"}])");
  EXPECT_EQ(tool_list_digest(one), "8c48b6c24cf93e29ae489e94c27b5015d3fe6d6e980c2d2f30e022546788fbde");
  EXPECT_EQ(skills_revision(one), "8c48b6c24cf93e29");

  // Twenty skills are listed but only the first 15, s0 to s14, are described. The one with a file
  // is s19, so read_skill_file isn't offered until s3, a described skill, gets a file further
  // down.
  Index many{1, "/h", {}};
  for (int i = 0; i < 20; ++i)
    many.skills.push_back(
        entry("s" + std::to_string(i), true, i == 19 ? std::vector<std::string>{"f.md"} : std::vector<std::string>{}));
  const Value tools = build_skill_tools(many);
  ASSERT_EQ(tools.size(), 1u);  // the only skill with files is not described
  const std::string description = tools[0]["description"];
  EXPECT_NE(description.find("- s14:"), std::string::npos);
  EXPECT_EQ(description.find("- s15:"), std::string::npos);
  many.skills[3].files = {"ref.md"};
  EXPECT_EQ(build_skill_tools(many)[1]["name"], "read_skill_file");
}

class SkillCalls : public ::testing::Test {
 protected:
  // Sets up three skills: "notes" in a signed pack, "mine" only in the home folder, and "ghost",
  // which the index names but the pack doesn't hold.
  void SetUp() override {
    ASSERT_TRUE(signer.ok()) << "minisign is needed";
    std::filesystem::create_directories(home / "skills" / "mine");
    zqv::test::put(home / "skills" / "mine" / "SKILL.md", "---\nname: mine\n---\n\nDo it my way.\n");
    const std::string body(150, 'b');
    std::string long_text;
    // 25,000 bytes, so the guide needs two pages.
    for (int i = 0; i < 250; ++i) long_text += std::string(99, 'x') + "\n";
    const test::Files files{{"notes/SKILL.md", "---\nname: notes\ndescription: Notes.\n---\nTake notes.\n"},
                            {"notes/ref/guide.md", long_text}};
    const auto packs = dir / "addons" / "packs" / "notes-kit" / "1.0.0";
    const std::string approved = test::install_pack(signer, packs, files, test::pack_payload(files));
    index::Entry notes{"notes", "Notes.", true, {"ref/guide.md"}, "notes-kit", "1.0.0", "Acme", packs, approved};
    // The pack and digest are those of "notes", so the pack itself passes its checks and the call
    // fails only when the skill is looked for in it.
    index::Entry ghost{"ghost", "", false, {}, "notes-kit", "1.0.0", "Acme", packs, approved};
    zqv::test::put(dir / "skills.json", *index_to_json(Index{1, home.path(), {notes, ghost}}));
    server = SkillsServer{dir / "skills.json", {signer.public_key()}};
  }

  // Fits only the two known tool names: for another name the variant holds a string and std::get
  // throws.
  ToolOutcome call(const char* tool, const Value& args) {
    return std::get<ToolOutcome>(call_skill_tool(server, tool, args));
  }

  // `dir` must be declared before `signer`, whose initializer puts its keys in a folder under it.
  zqv::test::TempDir dir, home;
  test::Minisign signer{dir / "keys"};
  SkillsServer server;
};

TEST_F(SkillCalls, LoadSkill) {
  // Begins with the quote that closes the skill's name, so a case adds only the start of the
  // sentence.
  const std::string wasnt_loaded =
      "' wasn't loaded: its files have changed since the person added it. Tell them so, and that removing it on the "
      "Add-ons page and installing it again puts it right.";
  struct Case {
    Value args;
    ToolOutcome expected;
  } cases[] = {
      {Value::object(), {"Give the skill's name.", true}},
      {Value{{"skill", "notes"}},
       {"[Skill notes, from the Marketplace (by Acme, version 1.0.0). Other files: ref/guide.md, read with "
        "read_skill_file.]\n\nTake notes.",
        false}},
      {Value{{"skill", " notes "}, {"cursor", "+3"}}, {"[Skill notes, continued.]\n\ne notes.", false}},
      {Value{{"skill", "notes"}, {"cursor", "99"}}, {"[Skill notes, continued.]\n\n", false}},
      {Value{{"skill", "mine"}},
       {"[Skill mine, one of the person's own. Its folder: " + (home / "skills" / "mine").string() +
            "]\n\nDo it my way.",
        false}},
      {Value{{"skill", "ghost"}}, {"The skill 'ghost" + wasnt_loaded, true}},
      {Value{{"skill", "Notes"}},
       {"No skill named 'Notes'. Skills here: notes, ghost. If 'Notes' is listed elsewhere in your instructions with "
        "a file path, open that SKILL.md instead.",
        true}},
      {Value{{"skill", "notes"}, {"cursor", "x"}},
       {"\"x\" isn't a cursor: pass the one the previous result gave.", true}},
  };
  // Cursor "+3" starts at byte 3 of the body "Take notes.", giving "e notes." under the short
  // header; front matter isn't counted. "Notes" isn't found because names are matched by case. The
  // bad cursor is refused before the skill is looked up.
  for (const Case& c : cases) EXPECT_EQ(call("load_skill", c.args), c.expected) << json::to_compact(c.args);

  // The same server object sees the new setting, since the home folder is looked at on each call.
  zqv::test::put(home / "config.toml", "[[skills.config]]\nname = \"mine\"\nenabled = false\n");
  EXPECT_EQ(call("load_skill", Value{{"skill", "mine"}}),
            (ToolOutcome{"The skill 'mine' is switched off in Settings, so it wasn't loaded.", true}));
  // Index 1 is the variant's string, the failure text for an unknown tool.
  EXPECT_EQ(call_skill_tool(server, "nope", Value()).index(), 1u);

  // An index that can't be parsed counts as an empty one, so the answer has no "Skills here" part.
  zqv::test::put(dir / "skills.json", "{");
  EXPECT_EQ(
      call("load_skill", Value{{"skill", "notes"}}),
      (ToolOutcome{"No skill named 'notes'. If 'notes' is listed elsewhere in your instructions with a file path, "
                   "open that SKILL.md instead.",
                   true}));
}

TEST_F(SkillCalls, ReadSkillFile) {
  // Each leading "./" is dropped, and the header and the note name the path without them.
  const ToolOutcome first = call("read_skill_file", Value{{"skill", "notes"}, {"path", "././ref/guide.md"}});
  ASSERT_FALSE(first.is_error) << first.text;
  EXPECT_TRUE(first.text.starts_with("[ref/guide.md, a file of the skill notes.]\n\nxxx"));
  EXPECT_TRUE(first.text.ends_with(
      "\n\n[More: call read_skill_file with skill \"notes\", path \"ref/guide.md\" and cursor \"20000\".]"));
  // The cursor is the one the first page's note gave. The remaining 5,000 bytes fit, so no further
  // note follows.
  const ToolOutcome second =
      call("read_skill_file", Value{{"skill", "notes"}, {"path", "ref/guide.md"}, {"cursor", "20000"}});
  EXPECT_TRUE(second.text.starts_with("[ref/guide.md, a file of the skill notes, continued.]\n\n")) << second.text;
  EXPECT_EQ(second.text.find("[More"), std::string::npos);

  // A path the pack doesn't list is answered with the files it does list. A home skill's files
  // aren't served by this tool: the answer names their folder instead.
  struct Case {
    Value args;
    ToolOutcome expected;
  } cases[] = {
      {Value{{"skill", "notes"}}, {"Give the file's path, as the skill's instructions give it.", true}},
      {Value{{"skill", "notes"}, {"path", "../x.md"}},
       {"The skill notes has no file ../x.md. Its files: ref/guide.md.", true}},
      {Value{{"skill", "mine"}, {"path", "a.md"}},
       {"'mine' is kept on this computer: its files are in " + (home / "skills" / "mine").string() +
            ". Read them from there.",
        true}},
  };
  for (const Case& c : cases) EXPECT_EQ(call("read_skill_file", c.args), c.expected) << json::to_compact(c.args);

  // A changed file is never given in part.
  zqv::test::put(dir / "addons" / "packs" / "notes-kit" / "1.0.0" / "notes" / "ref" / "guide.md", "changed");
  EXPECT_TRUE(call("read_skill_file", Value{{"skill", "notes"}, {"path", "ref/guide.md"}})
                  .text.starts_with("The skill 'notes' wasn't loaded"));
}

// The agent is told why a pack's skill can't be given, and where to put it right.
TEST_F(SkillCalls, RefusalsNameTheCause) {
  // Takes the server as a parameter so that the same call can be made with other trusted keys.
  const auto told = [&](const SkillsServer& with) {
    return std::get<ToolOutcome>(call_skill_tool(with, "load_skill", Value{{"skill", "notes"}})).text;
  };
  test::Minisign other{dir / "other-keys"};
  ASSERT_TRUE(other.ok());
  // The index and pack are unchanged and only the trusted key differs, so the signature alone
  // causes this refusal.
  EXPECT_EQ(told(SkillsServer{server.index_path, {other.public_key()}}),
            "The skill 'notes' wasn't loaded: its pack isn't signed by the add-on service this app trusts. Tell them "
            "so, and that removing it on the Add-ons page and installing it again puts it right.");
  // With the right key again but the pack's folder gone, the cause given is the missing files, not
  // the signature.
  std::filesystem::remove_all(dir / "addons" / "packs" / "notes-kit" / "1.0.0");
  EXPECT_EQ(told(server),
            "The skill 'notes' wasn't loaded: its files are no longer on this computer. Tell them so, and that "
            "removing it on the Add-ons page and installing it again puts it right.");
}

}  // namespace
}  // namespace zqv::skills
