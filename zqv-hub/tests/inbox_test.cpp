/*
 * Checks FolderInbox on real temporary directories: what it saves under inbox/ in the workspace,
 * and what it will read back from the workspace or from a separate media folder. A save returns a
 * path relative to the workspace, which the tests join to the workspace root to look at the bytes.
 * Refusals are compared by their text, so rewording a message means changing these tests too.
 */
#include "zqv-hub/inbox.hpp"

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::hub {
namespace {

namespace stdfs = std::filesystem;

// An unexpected success shows up as "(read)" in the mismatch.
std::string error_of(const Result<std::string>& r) { return r ? "(read)" : r.error().message(); }

TEST(FolderInbox, SavesOnceAndRefusesLinks) {
  test::TempDir ws;
  FolderInbox inbox(ws.path(), std::nullopt);
  // The source name is folded to lower-case letters, so "Tele Gram!" and "telegram" share one
  // folder.
  auto saved = inbox.save("Tele Gram!", "2026-01", "abc.pdf", "one");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, "inbox/telegram/2026-01/abc.pdf");
  EXPECT_EQ(test::get(ws / *saved), "one");
  // The same name with other content (even of the same size) is replaced.
  ASSERT_TRUE(inbox.save("telegram", "2026-01", "abc.pdf", "two"));
  EXPECT_EQ(test::get(ws / "inbox/telegram/2026-01/abc.pdf"), "two");
  // Saving the same bytes again must leave the file alone, which its unchanged write time shows.
  const auto before = stdfs::last_write_time(ws / "inbox/telegram/2026-01/abc.pdf");
  ASSERT_TRUE(inbox.save("telegram", "2026-01", "abc.pdf", "two"));
  EXPECT_EQ(stdfs::last_write_time(ws / "inbox/telegram/2026-01/abc.pdf"), before);

  // A link anywhere under "inbox" refuses the save and writes nothing outside.
  test::TempDir elsewhere;
  stdfs::create_symlink(elsewhere.path(), ws / "inbox/slack");
  EXPECT_FALSE(inbox.save("slack", "2026-01", "x.png", "img"));
  EXPECT_TRUE(stdfs::is_empty(elsewhere.path()));
  // This link dangles: a write that followed it would create the target, so the target must still
  // be absent afterwards.
  stdfs::create_symlink(elsewhere / "target", ws / "inbox/telegram/2026-01/link.png");
  EXPECT_FALSE(inbox.save("telegram", "2026-01", "link.png", "img"));
  EXPECT_FALSE(stdfs::exists(elsewhere / "target"));
}

TEST(FolderInbox, ReadsOnlyInsideItsFolder) {
  test::TempDir ws;
  test::TempDir media;
  test::TempDir outside;
  FolderInbox inbox(ws.path(), media.path());
  test::put(ws / "out.png", "picture");
  test::put(outside / "secret", "secret");
  stdfs::create_directories(ws / "inbox/telegram");
  test::put(ws / "inbox/telegram/a.png", "sent");
  stdfs::create_symlink(outside / "secret", ws / "link.png");
  stdfs::create_directories(ws / "folder");
  test::put(media / "m.png", "made");

  EXPECT_EQ(error_of(inbox.read_workspace_file("out.png", 100)), "(read)");
  EXPECT_EQ(*inbox.read_workspace_file((ws / "out.png").string(), 100), "picture");
  EXPECT_EQ(error_of(inbox.read_workspace_file("out.png", 3)), "not a file this size");
  EXPECT_EQ(error_of(inbox.read_workspace_file("inbox/telegram/a.png", 100)), "from the chat");
  EXPECT_EQ(error_of(inbox.read_workspace_file("link.png", 100)), "a link");
  // Climbs to the parent that both temporary directories share and down into the other one.
  EXPECT_EQ(error_of(inbox.read_workspace_file("../" + outside.path().filename().string() + "/secret", 100)),
            "outside its folder");
  EXPECT_EQ(error_of(inbox.read_workspace_file("folder", 100)), "not a file this size");
  EXPECT_EQ(error_of(inbox.read_media_file("m.png", 100)), "not an absolute path");
  EXPECT_EQ(*inbox.read_media_file((media / "m.png").string(), 100), "made");
  EXPECT_EQ(error_of(inbox.read_media_file((ws / "out.png").string(), 100)), "outside its folder");
  EXPECT_FALSE(FolderInbox(ws.path(), std::nullopt).read_media_file((media / "m.png").string(), 100));
}

}  // namespace
}  // namespace zqv::hub
