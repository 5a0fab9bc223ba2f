/*
 * Drives the store of dropped files against real files in a temporary folder, since the outcome
 * depends on file kind, links and size. A drop must be recorded before a path can be taken, a take
 * gives the file's bytes or a short error code, and either way the path is used up. A later drop
 * on the main window replaces the earlier one, so tests that need several paths record them
 * together.
 */
#include "apps/desktop/drops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::desktop {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Folds a take into one comparable word: "ok", or the error's message, which is the bare code. It
// says nothing about the bytes, so tests that care about content look at the result itself.
std::string code_of(const Result<std::string>& r) { return r ? "ok" : r.error().message(); }

class DroppedTest : public ::testing::Test {
 protected:
  TempDir tmp;
  Dropped dropped{16};  // a small limit keeps the size cases cheap
};

TEST_F(DroppedTest, ADroppedFileIsReadOnceWhole) {
  const auto a = write_file(tmp.path() / "a.txt", "hello");
  dropped.record_drop("main", {a, a});  // the same file twice is one entry
  auto taken = dropped.take_file(a.string());
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, "hello");
  // The first take used up the only entry. Had the duplicate been stored as a second one, this
  // would answer "ok".
  EXPECT_EQ(code_of(dropped.take_file(a.string())), "notDropped");
}

TEST_F(DroppedTest, OnlyTheLatestDropOnMainCounts) {
  const auto a = write_file(tmp.path() / "a", "A");
  const auto b = write_file(tmp.path() / "b", "B");
  dropped.record_drop("main", {a});
  dropped.record_drop("main", {b});
  dropped.record_drop("quick", {a});  // drops on the quick-ask window are ignored
  // The second drop displaced this path, and the drop on "quick" neither brings it back nor clears
  // "b", which still reads below.
  EXPECT_EQ(code_of(dropped.take_file(a.string())), "notDropped");
  EXPECT_EQ(code_of(dropped.take_file(b.string())), "ok");
  EXPECT_EQ(code_of(dropped.take_file((tmp.path() / "never").string())), "notDropped");
}

TEST_F(DroppedTest, PathsMatchByComponentsNotByText) {
  const auto a = write_file(tmp.path() / "Name.txt", "x");
  dropped.record_drop("main", {a});
  // Case counts, and a path that doesn't match leaves the entry in place, so the next take still
  // finds it. The doubled slash there is only a separator and gives the same components.
  EXPECT_EQ(code_of(dropped.take_file((tmp.path() / "name.txt").string())), "notDropped");
  EXPECT_EQ(code_of(dropped.take_file(tmp.path().string() + "//Name.txt")), "ok");
}

TEST_F(DroppedTest, RefusalsUseThePathUp) {
  fs::create_directories(tmp.path() / "folder");
  // The fixture's limit is 16 bytes and is inclusive: 17 is refused, 16 is read.
  const auto big = write_file(tmp.path() / "big", std::string(17, 'x'));
  const auto exact = write_file(tmp.path() / "exact", std::string(16, 'x'));
  const auto empty = write_file(tmp.path() / "empty", "");
  const auto target = write_file(tmp.path() / "target", "linked");
  fs::create_symlink(target, tmp.path() / "link");
  // "gone" is never created, so the link exists but following it fails, which must read as
  // "unreadable" and not as "notFile".
  fs::create_symlink(tmp.path() / "gone", tmp.path() / "dangling");

  struct Case {
    fs::path path;
    std::string code;
  };
  const std::vector<Case> cases = {
      {tmp.path() / "folder", "notFile"},
      {big, "tooLarge"},
      {exact, "ok"},
      {empty, "ok"},
      {tmp.path() / "link", "ok"},
      {tmp.path() / "dangling", "unreadable"},
      {tmp.path() / "missing", "unreadable"},
      // A device is not a file, even one that reads as if it were.
      {"/dev/zero", "notFile"},
  };
  std::vector<fs::path> all;
  for (const auto& c : cases) all.push_back(c.path);
  // One drop holds all the paths, because a drop per case would discard the ones before it.
  dropped.record_drop("main", all);
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(dropped.take_file(c.path.string())), c.code) << c.path;
    // The second take shows that a refusal spends the path just as a success does, so a refused
    // file has to be dropped again.
    EXPECT_EQ(code_of(dropped.take_file(c.path.string())), "notDropped") << c.path;
  }
}

TEST_F(DroppedTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const fs::path fifo = tmp.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dropped.record_drop("main", {fifo});
  // Opening a FIFO for reading normally blocks until someone opens it for writing. The take runs
  // on its own thread so that such a block shows up as a timeout here and not as a hung test run.
  std::future<Result<std::string>> taken =
      std::async(std::launch::async, [&] { return dropped.take_file(fifo.string()); });
  if (taken.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the take waited for a writer";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go, so the test can end
  }
  EXPECT_EQ(code_of(taken.get()), "notFile");
}

TEST_F(DroppedTest, LinkedFileGivesTheTargetsBytes) {
  const auto target = write_file(tmp.path() / "target", "linked");
  fs::create_symlink(target, tmp.path() / "link");
  dropped.record_drop("main", {tmp.path() / "link"});
  // The link is looked up under its own name, not under its target's, which was never dropped.
  EXPECT_EQ(*dropped.take_file((tmp.path() / "link").string()), "linked");
}

TEST(DroppedLimit, SixtyFourMebibytesExactlyIsAllowed) {
  TempDir tmp;
  // Built without an argument, the store uses kDroppedFileLimit.
  Dropped dropped;
  const auto exact = tmp.path() / "exact";
  const auto over = tmp.path() / "over";
  // resize_file sets the length directly, so no 64 MiB buffer has to be built and written; the
  // added part reads as zeros.
  fs::resize_file(write_file(exact, ""), kDroppedFileLimit);
  fs::resize_file(write_file(over, ""), kDroppedFileLimit + 1);
  dropped.record_drop("main", {exact, over});
  auto taken = dropped.take_file(exact.string());
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), kDroppedFileLimit);
  EXPECT_EQ(code_of(dropped.take_file(over.string())), "tooLarge");
}

}  // namespace
}  // namespace zqv::desktop
