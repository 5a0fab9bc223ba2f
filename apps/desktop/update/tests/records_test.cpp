/*
 * Tests the records of the updates folder and the start-up restore on real files in a temporary
 * folder. Parsing and writing are checked first, down to the exact bytes. The restore tests then
 * lay out version folders, call restore_updates_folder as version 0.1.6, and compare both what it
 * returns and what is left on disk.
 */
#include <gtest/gtest.h>

#include "apps/desktop/update/records.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::update {
namespace {

namespace fsys = std::filesystem;

// Creates the parent folders first, so a test can name a nested file straight away.
void put(const fsys::path& path, const std::string& bytes) {
  fsys::create_directories(path.parent_path());
  test::put(path, bytes);
}

TEST(UpdateRecords, ReadingRules) {
  // Leaves out notes and date and adds an unknown key "x": missing optional keys and extra keys
  // are both accepted.
  const auto ready =
      parse_ready_file(R"({"version": "0.2.0", "size": 512, "sha256": "ab", "mandatory": false, "x": [1]})");
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(ready->size, 512u);
  EXPECT_FALSE(ready->notes);
  // A record may also be an array with its values in the order of describe, null standing for no
  // notes. All six are needed; the last bad row has five and fails.
  EXPECT_TRUE(parse_ready_file(R"(["0.2.0", 1, "ab", null, "d", true])").ok());
  // A size must be a whole, non-negative number and not a string. A repeated key and text after
  // the closing brace are refused too.
  for (const char* bad : {
           R"({"version":"0.2.0","size":512,"sha256":"ab"})",  // no mandatory
           R"({"version":"0.2.0","size":-1,"sha256":"ab","mandatory":false})",
           R"({"version":"0.2.0","size":1.5,"sha256":"ab","mandatory":false})",
           R"({"version":"0.2.0","size":"1","sha256":"ab","mandatory":false})",
           R"({"version":"0.2.0","version":"0.2.0","size":1,"sha256":"ab","mandatory":false})",
           R"({"version":"0.2.0","size":1,"sha256":"ab","mandatory":false} x)",
           R"(["0.2.0", 1, "ab", null, "d"])",
       })
    EXPECT_FALSE(parse_ready_file(bad).ok()) << bad;
  const auto missing = parse_pending_file(R"({"from":"0.1.6"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("missing field `to`"), std::string::npos) << missing.error().message();
}

TEST(UpdateRecords, WrittenIndentedWithNulls) {
  test::TempDir dir;
  const fsys::path path = dir.path() / "updates" / "0.2.0" / "ready.json";
  ASSERT_TRUE(write_ready_file(path, Ready{"0.2.0", 5, "aa", std::nullopt, std::nullopt, true}).ok());
  // Fixes the key order and the lack of a newline at the end, and shows that unset notes and date
  // are written as null.
  EXPECT_EQ(test::get(path),
            "{\n  \"version\": \"0.2.0\",\n  \"size\": 5,\n  \"sha256\": \"aa\",\n  \"notes\": null,\n"
            "  \"date\": null,\n  \"mandatory\": true\n}");
  EXPECT_FALSE(fsys::exists(dir.path() / "updates" / "0.2.0" / "ready.json.tmp"));
}

// An updates folder in the making. The root isn't created up front; the helpers make it along with
// the first entry.
struct Folder {
  test::TempDir dir;
  fsys::path root() const { return dir.path() / "updates"; }
  // Folder name and recorded version are separate, as are recorded size and artifact length, so a
  // test can make either pair disagree. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void ready(const std::string& name, const std::string& version, std::uint64_t size, std::size_t artifact_bytes) {
    ASSERT_TRUE(
        write_ready_file(root() / name / "ready.json", Ready{version, size, "aa", "n", std::nullopt, false}).ok());
    put(root() / name / "artifact", std::string(artifact_bytes, 'x'));
  }
  void bare(const std::string& name) { fsys::create_directories(root() / name); }
  bool has(const std::string& name) const { return fsys::exists(root() / name); }
};

TEST(UpdateRestore, DownloadedVersions) {
  Folder f;
  // 0.1.5 is older than the running 0.1.6 and 0.1.6 equals it, while "notes" is no version at all;
  // all three are expected to go.
  f.bare("0.1.5");
  f.bare("0.1.6");
  f.bare("notes");
  f.ready("0.2.0", "0.2.0", 4, 4);
  // The newest version whose record and artifact agree, so it wins over 0.2.0, whose folder is
  // then removed.
  f.ready("0.3.0", "0.3.0", 4, 4);
  f.ready("0.3.5", "0.3.5", 4, 3);   // one byte short
  f.ready("0.3.6", "v0.3.6", 4, 4);  // record names another version
  f.bare("0.4.0");                   // no record, newer than the ready one: kept
  f.bare("0.2.5");                   // no record, older: removed
  // Lacks "mandatory", so it can't be parsed. Unlike 0.4.0, which has no record at all, a folder
  // with a bad record goes even though it is newer than 0.3.0.
  put(f.root() / "0.3.7" / "ready.json", R"({"version":"0.3.7","size":4,"sha256":"aa"})");
  put(f.root() / "plain-file", "x");
  const Restored r = restore_updates_folder(f.root(), "0.1.6");
  ASSERT_TRUE(r.ready);
  EXPECT_EQ(r.ready->version, "0.3.0");
  for (const char* gone : {"0.1.5", "0.1.6", "notes", "0.2.0", "0.3.5", "0.3.6", "0.2.5", "0.3.7"})
    EXPECT_FALSE(f.has(gone)) << gone;
  for (const char* kept : {"0.3.0", "0.4.0", "plain-file"}) EXPECT_TRUE(f.has(kept)) << kept;
}

// With no ready version to compare against, 0.2.5 stays here although the test above sees it
// removed. A missing updates folder simply gives an empty result.
TEST(UpdateRestore, WithoutReadyVersionsUnrecordedFoldersStay) {
  Folder f;
  f.bare("0.2.5");
  f.bare("0.4.0");
  EXPECT_FALSE(restore_updates_folder(f.root(), "0.1.6").ready);
  EXPECT_TRUE(f.has("0.2.5") && f.has("0.4.0"));
  EXPECT_FALSE(restore_updates_folder(f.dir.path() / "absent", "0.1.6").ready);
}

TEST(UpdateRestore, OutcomeOfTheLastInstall) {
  struct Case {
    const char* pending;
    std::optional<UpdateOutcomeKind> kind;
    bool file_stays;
  };
  // With 0.1.6 running, a record to 0.1.6 means updated and one from 0.1.6 to 0.2.0 means failed.
  // 0.1.0 to 0.1.1 matches neither and gives no outcome, nor does a target that isn't a version.
  // The cut-off JSON is the one case where the file stays.
  for (const Case& c : std::vector<Case>{
           {R"({"from":"0.1.5","to":"0.1.6","notes":"n"})", UpdateOutcomeKind::updated, false},
           {R"({"from":"0.1.6","to":"0.2.0","notes":"n"})", UpdateOutcomeKind::failed, false},
           {R"({"from":"0.1.0","to":"0.1.1"})", std::nullopt, false},
           {R"({"from":"0.1.6","to":"../../victim"})", std::nullopt, false},
           {R"({"from":"0.1.6",)", std::nullopt, true},
       }) {
    Folder f;
    put(f.root() / "pending.json", c.pending);
    // One byte recorded and one byte present, so 0.2.0 is a valid download that the failed case
    // can expect to find again.
    f.ready("0.2.0", "0.2.0", 1, 1);
    put(f.dir.path() / "victim" / "keep", "x");
    const Restored r = restore_updates_folder(f.root(), "0.1.6");
    EXPECT_EQ(r.outcome ? std::optional(r.outcome->kind) : std::nullopt, c.kind) << c.pending;
    EXPECT_EQ(fsys::exists(f.root() / "pending.json"), c.file_stays) << c.pending;
    EXPECT_TRUE(fsys::exists(f.dir.path() / "victim" / "keep"));
    if (c.kind == UpdateOutcomeKind::updated) {
      EXPECT_EQ(r.outcome->notes, "n");
    }
    if (c.kind == UpdateOutcomeKind::failed) {
      // The record did have notes "n"; a failed outcome is reported without them.
      EXPECT_FALSE(r.outcome->notes);
      EXPECT_TRUE(r.ready);  // the downloaded version is offered again
    }
  }
}

}  // namespace
}  // namespace zqv::update
