// Moving the data an earlier version left in its own folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/manager/data_move.hpp"

namespace zqv::runtime {
namespace {

namespace stdfs = std::filesystem;
using test::get;
using test::put;

class DataMoveTest : public ::testing::Test {
 protected:
  DataMoveTest() { stdfs::create_directories(earlier_); }
  void make(const stdfs::path& file, const std::string& text = "x") {
    stdfs::create_directories(file.parent_path());
    put(file, text);
  }
  test::TempDir root_;
  stdfs::path earlier_ = root_ / "old";
  stdfs::path current_ = root_ / "home" / "app";
};

bool never_rename(const stdfs::path&, const stdfs::path&) { return false; }

TEST_F(DataMoveTest, NothingToMoveCreatesNothing) {
  stdfs::remove(earlier_);
  EXPECT_EQ(*move_legacy_data(earlier_, current_), DataMoveReport{});
  EXPECT_FALSE(stdfs::exists(current_));
}

TEST_F(DataMoveTest, MovesEverythingOnceAndRemovesTheEarlierFolder) {
  make(earlier_ / "settings.json", "{}");
  make(earlier_ / "models" / "m.gguf");
  make(earlier_ / "workspace" / "notes" / "a.md");
  EXPECT_EQ(*move_legacy_data(earlier_, current_), DataMoveReport{});
  EXPECT_EQ(get(current_ / "settings.json"), "{}");
  EXPECT_TRUE(stdfs::exists(current_ / "workspace" / "notes" / "a.md"));
  EXPECT_FALSE(stdfs::exists(earlier_));
  // A second start finds nothing to do.
  EXPECT_EQ(*move_legacy_data(earlier_, current_), DataMoveReport{});
}

TEST_F(DataMoveTest, NeverOverwritesAndBringsOnlyMissingBackends) {
  make(earlier_ / "settings.json", "old");
  make(current_ / "settings.json", "new");
  make(earlier_ / "runtime" / "bench.json");
  make(earlier_ / "runtime" / "backends" / "cuda-13.4" / "llama-server");
  make(earlier_ / "runtime" / "backends" / "vulkan-1.0" / "llama-server", "old");
  make(current_ / "runtime" / "backends" / "vulkan-1.0" / "llama-server", "new");

  const DataMoveReport report = *move_legacy_data(earlier_, current_);
  EXPECT_EQ(report.left, (std::vector<std::string>{"settings.json", "runtime"}));
  EXPECT_EQ(report.brought, (std::vector<std::string>{"cuda-13.4"}));
  EXPECT_EQ(get(current_ / "settings.json"), "new");
  EXPECT_TRUE(stdfs::exists(current_ / "runtime" / "backends" / "cuda-13.4" / "llama-server"));
  EXPECT_EQ(get(current_ / "runtime" / "backends" / "vulkan-1.0" / "llama-server"), "new");
  EXPECT_TRUE(stdfs::exists(earlier_ / "runtime" / "bench.json"));
  EXPECT_TRUE(stdfs::exists(earlier_ / "runtime" / "backends" / "vulkan-1.0"));
}

TEST_F(DataMoveTest, WithoutRenamingItemsAreCopiedButModelsStay) {
  make(earlier_ / "gateway" / "state.json", "{}");
  make(earlier_ / "models" / "m.gguf");
  const DataMoveReport report = *move_legacy_data(earlier_, current_, never_rename);
  EXPECT_EQ(report.models_dir, earlier_ / "models");
  EXPECT_EQ(get(current_ / "gateway" / "state.json"), "{}");
  EXPECT_FALSE(stdfs::exists(earlier_ / "gateway"));
  EXPECT_TRUE(stdfs::exists(earlier_ / "models" / "m.gguf"));
  EXPECT_FALSE(stdfs::exists(current_ / "models"));
}

TEST_F(DataMoveTest, ACopiedFolderKeepsItsLinksAsLinks) {
  make(earlier_ / "workspace" / "notes" / "a.md");
  stdfs::create_directory_symlink("..", earlier_ / "workspace" / "notes" / "up");  // a loop when followed
  stdfs::create_directory_symlink("/", earlier_ / "workspace" / "root");
  stdfs::create_symlink(root_ / "gone", earlier_ / "workspace" / "dangling");
  ASSERT_TRUE(move_legacy_data(earlier_, current_, never_rename));
  const stdfs::path moved = current_ / "workspace";
  EXPECT_EQ(get(moved / "notes" / "a.md"), "x");
  EXPECT_EQ(stdfs::read_symlink(moved / "notes" / "up"), "..");
  EXPECT_EQ(stdfs::read_symlink(moved / "root"), "/");
  EXPECT_EQ(stdfs::read_symlink(moved / "dangling"), root_ / "gone");
  EXPECT_FALSE(stdfs::exists(earlier_ / "workspace"));
}

TEST_F(DataMoveTest, AFailedCopyLeavesNoPartialCopyAndKeepsTheSource) {
  make(earlier_ / "settings.json", "{}");
  make(earlier_ / "workspace" / "a.md");
  // A pipe is no file to copy.
  ASSERT_EQ(::mkfifo((earlier_ / "workspace" / "z-pipe").c_str(), 0600), 0);
  EXPECT_FALSE(move_legacy_data(earlier_, current_, never_rename));
  EXPECT_FALSE(stdfs::exists(current_ / "workspace"));
  EXPECT_TRUE(stdfs::exists(earlier_ / "workspace" / "a.md"));
  // Items handled before stay where they were put.
  EXPECT_EQ(get(current_ / "settings.json"), "{}");
}

TEST(DataMoveLines, SayWhatStayedWhatCameAndWhyAMoveStopped) {
  const stdfs::path e = "/home/u/.local/share/ai.marrowby.quorlin", n = "/home/u/.marrowby/app";
  EXPECT_TRUE(data_move_lines(e, n, DataMoveReport{}).empty());
  EXPECT_EQ(
      data_move_lines(e, n, DataMoveReport{{"settings.json", "runtime"}, {"cuda-13.4", "vulkan-1.0"}, {}}),
      (std::vector<std::string>{
          "left in /home/u/.local/share/ai.marrowby.quorlin (already in /home/u/.marrowby/app): settings.json, runtime",
          "brought the downloaded add-ons from /home/u/.local/share/ai.marrowby.quorlin into "
          "/home/u/.marrowby/app: cuda-13.4, vulkan-1.0"}));
  EXPECT_EQ(data_move_lines(e, n, fail("disk full")),
            std::vector<std::string>{
                "couldn't move /home/u/.local/share/ai.marrowby.quorlin into /home/u/.marrowby/app: disk full"});
}

}  // namespace
}  // namespace zqv::runtime
