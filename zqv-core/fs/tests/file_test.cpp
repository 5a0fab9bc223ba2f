/*
 * Checks whole-file reads and the two ways of opening that guard against links. The OpenBeneath
 * tests share a fixture whose root folder holds links leading outside it, and look at the disk
 * afterwards as well as at the returned result.
 */
#include "zqv-core/fs/file.hpp"

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::fs {
namespace {

using test::get;
using test::put;
using test::TempDir;

TEST(ReadFile, WholeContentMissingAndFailures) {
  TempDir dir;
  // Large, and with a NUL near the start, so a read that stops early or treats the bytes as a C
  // string shows up as a mismatch.
  std::string bytes(200000, 'a');
  bytes[7] = '\0';
  put(dir / "big.bin", bytes);
  EXPECT_EQ(read_file(dir / "big.bin").value_or(""), bytes);

  // A missing file is a success without a value here, but an error for read_file.
  auto missing = read_file_if_exists(dir / "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(read_file(dir / "none"));
  EXPECT_FALSE(read_file_if_exists(dir.path()));  // a folder exists but can't be read
}

TEST(OpenNoFollow, RefusesLinkAsLastComponent) {
  TempDir dir;
  put(dir / "real", "x");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(open_no_follow(dir / "real", Open::read));
  auto linked = open_no_follow(dir / "link", Open::read);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message().find("symbolic link"), std::string::npos);
}

class OpenBeneath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "out");
    std::filesystem::create_directories(dir_ / "root");
    // Two ways out of "root": "jump" links to a folder beside it, and "trap" to a file that
    // doesn't exist, so creating through "trap" would make "out/victim".
    std::filesystem::create_directory_symlink(dir_ / "out", dir_ / "root" / "jump");
    std::filesystem::create_symlink(dir_ / "out" / "victim", dir_ / "root" / "trap");
    root_ = std::move(open_no_follow(dir_ / "root", Open::directory)).value();
  }
  TempDir dir_;
  File root_;
};

TEST_F(OpenBeneath, CreatesFoldersAndFilesInside) {
  auto file = open_beneath(root_, "a/b/c.txt", Open::create_new, true);
  ASSERT_TRUE(file) << file.error().full_text();
  ASSERT_TRUE(file->write_all("hello"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(get(dir_ / "root" / "a" / "b" / "c.txt"), "hello");
  EXPECT_FALSE(open_beneath(root_, "a/b/c.txt", Open::create_new));  // exists already
  // "." parts, doubled separators and a trailing one are accepted.
  EXPECT_TRUE(open_beneath(root_, "./a//b/", Open::directory));
  EXPECT_TRUE(open_beneath(root_, "d/e", Open::directory, true));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "root" / "d" / "e"));
  EXPECT_FALSE(open_beneath(root_, "x/y.txt", Open::create_new));  // no folder, none made
}

TEST_F(OpenBeneath, RefusesEveryWayOut) {
  // Folder creation is on, so a missing folder can't be what causes a refusal. "a/../../out/x"
  // climbs out only after going down, and "" and "." name nothing below the root.
  const char* refused[] = {"../out/x", "a/../../out/x", "/etc/passwd", "jump/x", "trap", "", "."};
  for (const char* path : refused) EXPECT_FALSE(open_beneath(root_, path, Open::create_or_replace, true)) << path;
  // A refusal must also leave nothing behind outside the root.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "x"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "victim"));
}

}  // namespace
}  // namespace zqv::fs
