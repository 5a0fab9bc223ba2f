/*
 * Tests the preferences record and the store that keeps it on disk. A record is parsed from file
 * text or from a page's JSON, the page's install id is then checked against the held one, and
 * writing has an indented form for the file and a compact one for the page. Loading fills in a
 * missing install id and rewrites the file, while saving puts the file in place before memory
 * changes. Many tests therefore compare the file's text with the record held in memory.
 */
#include "apps/desktop/prefs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::desktop {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Reads the exact bytes. A file that can't be opened gives an empty string, so a comparison fails
// instead of throwing.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Recognises a generated id by its form, 48 lowercase hexadecimal digits, since its value can't be
// known beforehand.
bool is_fresh_id(const std::string& id) {
  return id.size() == 48 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(AppPrefsRecord, ReadingRules) {
  const AppPrefs defaults;
  struct Case {
    const char* text;
    bool reads;
    AppPrefs expected;
  };
  // Each expected record is the defaults with one member changed, so comparing whole records also
  // shows that the other members kept their defaults.
  AppPrefs keep_false = defaults;
  keep_false.keep_running = false;
  AppPrefs no_update = defaults;
  no_update.auto_update = false;
  AppPrefs empty_shortcut = defaults;
  empty_shortcut.quick_ask_shortcut = "";
  // Missing members take their defaults and unknown names are ignored, but null, a wrong type or a
  // repeated known name fails the whole text. An array fills the members by position: [false] sets
  // only keepRunning, and seven values are too many for the six members. White space may follow
  // the value, but other text may not, and a byte order mark in front is refused.
  const std::vector<Case> cases = {
      {"{}", true, defaults},
      {R"({"keepRunning": false})", true, keep_false},
      {"{\"keepRunning\": false}\n  ", true, keep_false},
      {R"({"KeepRunning": false})", true, defaults},  // another name: ignored
      {R"({"theme": {"dark": [1, 2]}, "autoUpdate": false})", true, no_update},
      {R"({"quickAskShortcut": ""})", true, empty_shortcut},
      {"[]", true, defaults},
      {"[false]", true, keep_false},
      {R"({"keepRunning": null})", false, {}},
      {R"({"keepRunning": "false"})", false, {}},
      {R"({"keepRunning": 0})", false, {}},
      {R"({"installId": null})", false, {}},
      {R"({"autoUpdate": true, "autoUpdate": true})", false, {}},
      {"{} {}", false, {}},
      {"{} x", false, {}},
      {"\xEF\xBB\xBF{}", false, {}},
      {"[true, true, \"k\", true, false, \"id\", 1]", false, {}},
      {"", false, {}},
      {"\"text\"", false, {}},
  };
  for (const auto& c : cases) {
    auto read = parse_app_prefs(c.text);
    EXPECT_EQ(read.ok(), c.reads) << c.text;
    if (read && c.reads) {
      EXPECT_EQ(*read, c.expected) << c.text;
    }
  }
  // Front-end values follow the same rules.
  EXPECT_FALSE(read_app_prefs(json::Value{{"keepRunning", "no"}}));
  EXPECT_EQ(read_app_prefs(json::Value{{"keepRunning", false}})->keep_running, false);
}

// The install id decides the rollout bucket: the page sends back the one it
// was given, or leaves it out; nothing else of its making is taken.
TEST(AppPrefsRecord, ThePageSetsNoInstallIdOfItsOwnForm) {
  AppPrefs held;
  held.install_id = "not-hex at all";  // a file's own stays as it is
  AppPrefs next = held;
  next.keep_running = false;
  // The held id isn't of the valid form, yet it passes because the page returns it unchanged.
  EXPECT_EQ(prefs_from_page(next, held)->install_id, held.install_id);
  next.install_id = "";
  EXPECT_EQ(prefs_from_page(next, held)->install_id, held.install_id) << "left out, the held one stays";
  next.install_id = std::string(48, 'c');
  EXPECT_EQ(prefs_from_page(next, held)->install_id, next.install_id);
  // The refused ids are a path, a valid id with a newline after it, a control character, and 48
  // digits in upper case, so the form is matched strictly and over the whole text.
  for (const std::string& refused : {std::string("../../../../etc/passwd"), std::string(48, 'c') + "\n",
                                     std::string("id\x07"), std::string(48, 'C')}) {
    next.install_id = refused;
    Result<AppPrefs> taken = prefs_from_page(next, held);
    ASSERT_FALSE(taken) << refused;
    EXPECT_EQ(Problem::from_error(taken.error()).text(),
              "badRequest: parameter 'next': 'installId' isn't an install id (48 lowercase hexadecimal digits)");
  }
  // A value of the wrong type already fails while the record is read, before prefs_from_page could
  // compare it.
  EXPECT_EQ(read_app_prefs(json::Value{{"installId", 7}}).error().message(),
            "field `installId`: invalid type: integer `7`, expected a string");
}

TEST(AppPrefsRecord, WrittenForms) {
  AppPrefs prefs;
  prefs.install_id = "abc";
  // Members come in a fixed order, not an alphabetical one, which is also the order the array form
  // is read in. The file text ends without a newline.
  EXPECT_EQ(app_prefs_file_text(prefs),
            "{\n  \"keepRunning\": true,\n  \"quickAskEnabled\": true,\n"
            "  \"quickAskShortcut\": \"CommandOrControl+Shift+Space\",\n  \"autoUpdate\": true,\n"
            "  \"loginOffered\": false,\n  \"installId\": \"abc\"\n}");
  EXPECT_EQ(app_prefs_to_json(prefs),
            R"({"keepRunning":true,"quickAskEnabled":true,"quickAskShortcut":"CommandOrControl+Shift+Space",)"
            R"("autoUpdate":true,"loginOffered":false,"installId":"abc"})");
}

TEST(PrefsStore, NoFileGivesDefaultsAndWritesThemWithANewId) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "app";  // made by the first save
  auto prefs = Prefs::load(folder);
  ASSERT_TRUE(prefs) << prefs.error().full_text();
  const AppPrefs loaded = (*prefs)->get();
  EXPECT_TRUE(is_fresh_id(loaded.install_id));
  AppPrefs expected;
  // The id differs on every run, so it is copied over before the whole records are compared.
  expected.install_id = loaded.install_id;
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(read_text(folder / "app-prefs.json"), app_prefs_file_text(loaded));
}

TEST(PrefsStore, DamagedOrPartialFilesAreRewrittenWhole) {
  struct Case {
    const char* text;
    bool keep_running;
  };
  // A file that doesn't read falls back to the defaults entirely, even for the
  // members it got right.
  for (const auto& c : {Case{R"({"keepRunning": false, "extra": 1})", false},
                        Case{R"({"autoUpdate": "yes", "keepRunning": false})", true}, Case{"not json", true}}) {
    TempDir tmp;
    write_text(tmp.path() / "app-prefs.json", c.text);
    auto prefs = Prefs::load(tmp.path());
    ASSERT_TRUE(prefs) << c.text;
    const AppPrefs loaded = (*prefs)->get();
    EXPECT_EQ(loaded.keep_running, c.keep_running) << c.text;
    EXPECT_TRUE(is_fresh_id(loaded.install_id)) << c.text;
    const std::string written = read_text(tmp.path() / "app-prefs.json");
    EXPECT_EQ(written, app_prefs_file_text(loaded)) << c.text;
    // A rewrite keeps known members only.
    EXPECT_EQ(written.find("extra"), std::string::npos);
  }
}

TEST(PrefsStore, AnExistingIdIsKeptAndTheFileLeftAlone) {
  TempDir tmp;
  // The text is neither indented nor complete, so any rewrite would show in the byte comparison
  // below. An id that is present counts as existing whatever its form; replacing it could move the
  // installation to another rollout bucket.
  const std::string text = R"({"installId": "not-hex at all", "loginOffered": true})";
  write_text(tmp.path() / "app-prefs.json", text);
  auto prefs = Prefs::load(tmp.path());
  ASSERT_TRUE(prefs);
  EXPECT_EQ((*prefs)->get().install_id, "not-hex at all");
  EXPECT_TRUE((*prefs)->get().login_offered);
  EXPECT_EQ(read_text(tmp.path() / "app-prefs.json"), text);
}

TEST(PrefsStore, MemoryChangesOnlyOnceTheFileIsInPlace) {
  TempDir tmp;
  auto prefs = Prefs::load(tmp.path());
  ASSERT_TRUE(prefs);
  const AppPrefs before = (*prefs)->get();
  AppPrefs next = before;
  next.keep_running = false;
  ASSERT_TRUE((*prefs)->save(next));
  EXPECT_EQ((*prefs)->get(), next);
  EXPECT_EQ(read_text(tmp.path() / "app-prefs.json"), app_prefs_file_text(next));

  // A folder in the file's place makes the rename fail after the temporary file was written.
  fs::remove(tmp.path() / "app-prefs.json");
  // The file has to be removed first, since a folder can't be created over it.
  fs::create_directories(tmp.path() / "app-prefs.json" / "blocker");
  AppPrefs later = next;
  later.auto_update = false;
  EXPECT_FALSE((*prefs)->save(later));
  // Memory still holds the last record that reached its place, not the one that failed.
  EXPECT_EQ((*prefs)->get(), next);
  // The temporary file stays behind with the new text, which shows that writing succeeded and the
  // failure came after it.
  EXPECT_EQ(read_text(tmp.path() / "app-prefs.json.tmp"), app_prefs_file_text(later));
}

}  // namespace
}  // namespace zqv::desktop
