/*
 * Checks that a signed archive unpacks only when it agrees with its manifest and the catalog, and
 * that version folders are written, repaired and removed without losing an installed version. The
 * archive tests zip a list of entries, unpack it and compare the result, reduced to a string by
 * outcome, with the expected refusal. The folder tests take a pack that unpacked well, hand it to
 * write_pack_folder and then settle a replaced folder with undo_placed or keep_placed. They work
 * on real folders under the fixture's temporary directory.
 */
#include "zqv-runtime/addons/archive.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addons/tests/addon_fixture.hpp"

namespace zqv::runtime::addons {
namespace {

namespace fsys = std::filesystem;
using test::Entry;
using test::make_zip;

const skills::test::Files kFiles = {
    {"notes/SKILL.md", "---\nname: notes\ndescription: Use it for notes.\n---\nTake notes.\n"},
    {"notes/ref/style.md", "Short lines.\n"},
    {"todo/SKILL.md", "---\nname: todo\ndescription: Use it for todo.\n---\nList things.\n"},
};

// "ok", or the problem's code and detail.
template <class T>
std::string outcome(const Result<T>& r) {
  // A problem without a detail gives its code alone, as "addonNeedsNewerApp" does; one with a
  // detail reads like "packRefused: no pack.json".
  if (r) return "ok";
  const Problem p = Problem::from_error(r.error());
  return p.code + (p.detail ? ": " + *p.detail : "");
}

class PackArchiveTest : public test::AddonFixture {
 protected:
  std::string unpack(const std::vector<Entry>& entries, std::vector<std::string> skills = {"notes", "todo"}) {
    return outcome(unpack_pack(make_zip(entries), keys(), item(), pack_part(std::move(skills))));
  }
};

TEST_F(PackArchiveTest, AcceptsThePackTheCatalogNames) {
  Result<UnpackedPack> pack =
      unpack_pack(make_zip(pack_entries(kFiles)), keys(), item(), pack_part({"todo", "notes", "todo"}));
  ASSERT_TRUE(pack) << outcome(pack);
  // The unpacked files equal kFiles exactly, so pack.json itself isn't among them.
  EXPECT_EQ(pack->files, (std::map<std::string, std::string>(kFiles.begin(), kFiles.end())));
  EXPECT_EQ(pack->pack.pack.item, "notes-kit");
  EXPECT_TRUE(pack->pack.digest.starts_with("sha256:"));
}

TEST_F(PackArchiveTest, RefusesWhatIsNotExactlyThePack) {
  std::vector<Entry> good = pack_entries(kFiles);
  // Works on a copy of the good entries, so one case's change doesn't reach the next.
  const auto with = [&](auto change) {
    std::vector<Entry> entries = good;
    change(entries);
    return entries;
  };
  const std::string refused = "packRefused: ";
  const std::vector<std::pair<std::vector<Entry>, std::string>> cases = {
      {with([](auto& e) {
         e.push_back({"notes/", "", std::nullopt, true});
       }),
       refused + "\"notes/\" isn't a file's path inside a pack"},
      {with([](auto& e) {
         e.push_back({"../evil.md", "x", std::nullopt, false});
       }),
       refused + "\"../evil.md\" isn't a file's path inside a pack"},
      {with([](auto& e) {
         e.push_back({"/etc/x.md", "x", std::nullopt, false});
       }),
       refused + "\"/etc/x.md\" isn't a file's path inside a pack"},
      {with([](auto& e) {
         // The message quotes the name with escapes, the quote as \" and the line break as \n, so
         // that a name can't break the message into two lines.
         e.push_back({"notes/a\"b\n.md", "x", std::nullopt, false});
       }),
       refused + "\"notes/a\\\"b\\n.md\" isn't a file's path inside a pack"},
      {with([](auto& e) {
         // The path is a proper one; the file type in the mode is what gets the entry refused. The
         // same holds for the fifo below.
         e.push_back({"notes/link.md", "/etc/passwd", S_IFLNK | 0777, false});
       }),
       refused + "\"notes/link.md\" isn't a file's path inside a pack"},
      {with([](auto& e) {
         e.push_back({"notes/fifo.md", "", S_IFIFO | 0644, false});
       }),
       refused + "\"notes/fifo.md\" isn't a file's path inside a pack"},
      {with([](auto& e) {
         // Differs from notes/SKILL.md only in case, yet counts as the same file: on a file system
         // that ignores case, one would overwrite the other.
         e.push_back({"Notes/SKILL.md", "x", std::nullopt, false});
       }),
       refused + "Notes/SKILL.md is there twice"},
      {with([](auto& e) { e[0].name = "Pack.json"; }), refused + "no pack.json"},
      {with([](auto& e) {
         // The manifest was signed before this file was added, so its signature is good but its
         // list lacks the file.
         e.push_back({"notes/extra.md", "more", std::nullopt, false});
       }),
       refused + "it holds files its manifest doesn't list"},
      {with([](auto& e) { e[2].bytes += "!"; }), "refused"},
      {{{"pack.json", "not an envelope", std::nullopt, false}}, "refused"},
  };
  for (const auto& [entries, want] : cases) {
    const std::string got = unpack(entries);
    // "refused" stands for cases where only the start of the message is fixed: a listed file
    // changed after signing, and a manifest that is no envelope.
    if (want == "refused") EXPECT_TRUE(got.starts_with(refused)) << got;
    else EXPECT_EQ(got, want);
  }
  // The skills must match both ways: a catalog that names fewer than the pack holds is refused,
  // and so is one that names more.
  EXPECT_EQ(unpack(good, {"notes"}), refused + "it is notes-kit 1.0.0, not what the catalog names");
  EXPECT_EQ(unpack(good, {"notes", "todo", "more"}), refused + "it is notes-kit 1.0.0, not what the catalog names");
  EXPECT_TRUE(
      outcome(unpack_pack("PK not a zip", keys(), item(), pack_part({"notes"}))).starts_with(refused + "not a pack: "));
}

TEST_F(PackArchiveTest, TheWholeArchiveUnpacksToAtMostFourMebibytes) {
  // The budget counts every file, the manifest too.
  std::vector<Entry> entries = pack_entries(kFiles);
  // The filler takes what the other entries leave, so all the bytes together come to exactly
  // kPackBudget, 4194304.
  std::uint64_t used = 0;
  for (const Entry& e : entries) used += e.bytes.size();
  entries.push_back({"zz/filler.txt", std::string(kPackBudget - used, 'x'), std::nullopt, false});
  // Exactly at the budget the size check passes; the unlisted file is what is refused.
  EXPECT_EQ(unpack(entries), "packRefused: it holds files its manifest doesn't list");
  // The unlisted file is still there, but one byte over the budget changes the message, so the
  // size is judged before the list.
  entries.back().bytes += "x";
  EXPECT_EQ(unpack(entries), "packRefused: it unpacks to more than 4194304 bytes");
}

TEST_F(PackArchiveTest, ANewerManifestNeedsANewerApp) {
  json::Value payload = skills::test::pack_payload(kFiles);
  payload["pack"]["schema"] = 2;
  std::vector<Entry> entries = pack_entries(kFiles);
  // The changed payload is signed again; otherwise the signature would fail and hide the answer
  // about the schema.
  entries[0].bytes = signed_text(json::to_compact(payload));
  EXPECT_EQ(unpack(entries), "addonNeedsNewerApp");
}

class ToolArchiveTest : public test::AddonFixture {
 protected:
  // Index 0 is the manifest and index 1 the component; the cases below change them by these
  // positions.
  std::vector<Entry> good() {
    return {{"tool.json", tool_manifest(tool_record()), std::nullopt, false},
            {"server.wasm", test::kComponent, std::nullopt, false}};
  }
  std::string unpack(const std::vector<Entry>& entries, const SandboxedServerPart& part = tool_part()) {
    return outcome(unpack_tool(make_zip(entries), keys(), item("echo-tool", "1.0.2"), part));
  }
};

TEST_F(ToolArchiveTest, AcceptsTheToolTheCatalogNames) {
  Result<UnpackedTool> tool = unpack_tool(make_zip(good()), keys(), item("echo-tool", "1.0.2"), tool_part());
  ASSERT_TRUE(tool) << outcome(tool);
  EXPECT_EQ(tool->component_bytes, test::kComponent);
  EXPECT_EQ(tool->tool.tool.server, "echo");
}

TEST_F(ToolArchiveTest, RefusesWhatIsNotExactlyTheTool) {
  const auto with = [&](auto change) {
    std::vector<Entry> entries = good();
    change(entries);
    return entries;
  };
  const std::string refused = "packRefused: ";
  EXPECT_EQ(unpack(with([](auto& e) {
              e.push_back({"README", "x", std::nullopt, false});
            })),
            refused + "\"README\" isn't part of a tool");
  std::vector<Entry> twice = good();
  // A repeated name and, below, a link in place of the component get the same "isn't one file"
  // refusal.
  twice.push_back(twice[0]);
  EXPECT_EQ(outcome(unpack_tool(test::python_zip(dir.path(), twice), keys(), item("echo-tool", "1.0.2"), tool_part())),
            refused + "tool.json isn't one file");
  EXPECT_EQ(unpack(with([](auto& e) { e[1].unix_mode = S_IFLNK | 0777; })), refused + "server.wasm isn't one file");
  EXPECT_EQ(unpack(with([](auto& e) { e.pop_back(); })), refused + "no server.wasm");
  EXPECT_EQ(unpack(with([](auto& e) { e.erase(e.begin()); })), refused + "no tool.json");
  // The added byte changes both the size and the digest that the signed record states.
  EXPECT_EQ(unpack(with([](auto& e) { e[1].bytes += "x"; })),
            refused + "server.wasm isn't the component the manifest names");
  // Spaces are no envelope either, yet the message speaks of the size, so the limit is checked
  // before the manifest is read.
  EXPECT_EQ(unpack(with([](auto& e) { e[0].bytes = std::string(kToolManifestLimit + 1, ' '); })),
            refused + "tool.json is larger than a tool's may be");
  SandboxedServerPart reordered = tool_part();
  // Unlike a pack's skills, the tool names are compared in order, so the same two names swapped
  // are a mismatch.
  reordered.tools.only = {"shout", "echo"};
  EXPECT_EQ(unpack(good(), reordered), refused + "it is echo-tool 1.0.2, and not as the catalog names it");
  SandboxedServerPart other_server = tool_part();
  other_server.server = "other";
  EXPECT_EQ(unpack(good(), other_server), refused + "it is echo-tool 1.0.2, and not as the catalog names it");
  json::Value newer = tool_record();
  newer["schema"] = 2;
  EXPECT_EQ(unpack(with([&](auto& e) { e[0].bytes = tool_manifest(newer); })), "addonNeedsNewerApp");
}

class VersionFolderTest : public test::AddonFixture {
 protected:
  // The version goes into both the signed manifest and the catalog item, since unpacking refuses a
  // pack when the two differ.
  UnpackedPack pack(const std::string& version = "1.0.0") {
    std::vector<Entry> entries = pack_entries(kFiles);
    entries[0].bytes = pack_manifest(kFiles, "notes-kit", version);
    Result<UnpackedPack> p =
        unpack_pack(make_zip(entries), keys(), item("notes-kit", version), pack_part({"notes", "todo"}));
    EXPECT_TRUE(p) << outcome(p);
    return std::move(*p);
  }
  // Only names the path. Tests that call write_pack_folder first rely on it to create the missing
  // folders.
  fsys::path addons() { return dir.path() / "addons"; }
};

TEST_F(VersionFolderTest, WritesTheFolderAndReplacesOneLeftBehind) {
  // Stands for a write that was interrupted. The leftover folder must neither block the new write
  // nor remain after it.
  fsys::create_directories(addons() / "packs" / ".new-notes-kit");
  zqv::test::put(addons() / "packs" / ".new-notes-kit" / "junk", "left by a crash");
  Result<PlacedFolder> placed = write_pack_folder(addons(), pack());
  ASSERT_TRUE(placed) << placed.error().full_text();
  // Nothing was installed at the target before, so there is no old folder to set aside.
  EXPECT_FALSE(placed->aside);
  const fsys::path target = pack_dir(addons(), "notes-kit", "1.0.0");
  EXPECT_EQ(placed->target, target);
  EXPECT_EQ(zqv::test::get(target / "notes/ref/style.md"), "Short lines.\n");
  EXPECT_FALSE(fsys::exists(addons() / "packs" / ".new-notes-kit"));
  // This pack is built and signed anew, and its digest must still fit the folder written from the
  // first one.
  UnpackedPack unpacked = pack();
  EXPECT_TRUE(skills::check_installed_pack(target, keys(), unpacked.pack.digest));
}

TEST_F(VersionFolderTest, ARepairKeepsTheOldFolderUntilItIsKeptOrUndone) {
  ASSERT_TRUE(write_pack_folder(addons(), pack()));
  const fsys::path target = pack_dir(addons(), "notes-kit", "1.0.0");
  // The edit marks the old folder, so that the checks below can tell which of the two is in place.
  zqv::test::put(target / "notes/SKILL.md", "changed by hand");
  Result<PlacedFolder> repaired = write_pack_folder(addons(), pack());
  ASSERT_TRUE(repaired && repaired->aside);
  EXPECT_EQ(zqv::test::get(*repaired->aside / "notes/SKILL.md"), "changed by hand");
  // Undoing moves the old folder back to the target, hand-made change included, and leaves nothing
  // aside.
  undo_placed(*repaired);
  EXPECT_EQ(zqv::test::get(target / "notes/SKILL.md"), "changed by hand");
  EXPECT_FALSE(fsys::exists(*repaired->aside));

  // Starts again from the edited folder that the undo restored. Keeping deletes that folder for
  // good and leaves the new files in place.
  repaired = write_pack_folder(addons(), pack());
  ASSERT_TRUE(repaired && repaired->aside);
  keep_placed(*repaired);
  EXPECT_EQ(zqv::test::get(target / "notes/SKILL.md"), kFiles.at("notes/SKILL.md"));
  EXPECT_FALSE(fsys::exists(*repaired->aside));
}

TEST_F(VersionFolderTest, AFailedWriteLeavesTheInstalledVersion) {
  ASSERT_TRUE(write_pack_folder(addons(), pack()));
  UnpackedPack clash = pack();
  // "notes" can't be both a file and a folder, so the write has to fail partway. Afterwards
  // neither a .new- nor an .old- folder may remain.
  clash.files = {{"notes", "a file"}, {"notes/SKILL.md", "under a file"}};
  EXPECT_FALSE(write_pack_folder(addons(), clash));
  EXPECT_EQ(zqv::test::get(pack_dir(addons(), "notes-kit", "1.0.0") / "notes/SKILL.md"), kFiles.at("notes/SKILL.md"));
  EXPECT_FALSE(fsys::exists(addons() / "packs" / ".new-notes-kit"));
  EXPECT_FALSE(fsys::exists(addons() / "packs" / ".old-notes-kit"));
}

TEST_F(VersionFolderTest, RemovesVersionsButNeverOutsideTheirFolder) {
  for (const char* v : {"1.0.0", "2.0.0"}) fsys::create_directories(addons() / "packs" / "notes-kit" / v);
  fsys::create_directories(addons() / "packs" / "other");
  // The last argument is the version to keep. 3.0.0 isn't there, so both others go, and the
  // emptied item folder stays.
  remove_addon_versions(addons(), "notes-kit", std::string("3.0.0"));
  EXPECT_TRUE(fsys::is_empty(addons() / "packs" / "notes-kit"));
  fsys::create_directories(addons() / "packs" / "notes-kit" / "1.0.0");
  // Joined to the packs folder, "", "." and "../packs" lead to that folder itself and ".." to its
  // parent, so removing any of them would take the other items too. "A" isn't a valid id. For all
  // of these nothing may be removed.
  for (const std::string& id :
       {std::string(""), std::string("."), std::string(".."), std::string("../packs"), std::string("A")})
    remove_addon_versions(addons(), id, std::nullopt);
  // A version to keep that isn't a proper version also stops the removal, so 1.0.0 survives.
  remove_addon_versions(addons(), "notes-kit", std::string(".."));
  EXPECT_TRUE(fsys::exists(addons() / "packs" / "other"));
  EXPECT_TRUE(fsys::exists(addons() / "packs" / "notes-kit" / "1.0.0"));
  // With no version to keep, the item's folder itself goes as well.
  remove_addon_versions(addons(), "notes-kit", std::nullopt);
  EXPECT_FALSE(fsys::exists(addons() / "packs" / "notes-kit"));
  EXPECT_TRUE(fsys::exists(addons() / "packs" / "other"));
}

}  // namespace
}  // namespace zqv::runtime::addons
