/*
 * Checks path comparison on plain text and then on real folders and links. The first two tests use
 * tables of paths that needn't exist, since those functions don't touch the disk; the others build
 * their files in a temporary folder.
 */
#include "zqv-core/fs/paths.hpp"

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::fs {
namespace {

using test::put;
using test::TempDir;

// The table covers equal paths, extra separators, a prefix longer than the path, and a relative
// path against a rooted one.
TEST(StartsWithComponents, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* prefix;
    bool expected;
  } cases[] = {
      {"/data/media/a.png", "/data/media", true},
      {"/data/media", "/data/media", true},
      {"/data/media", "/data/media/", true},
      {"/data//media/a", "/data/media", true},
      {"/data/media-old/a.png", "/data/media", false},  // a text prefix, not a folder prefix
      {"/data", "/data/media", false},
      {"data/media", "/data", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(starts_with_components(c.path, c.prefix), c.expected) << c.path << " under " << c.prefix;
}

// Each pair differs in one respect, so a failing row points at the rule that broke.
TEST(SamePath, ComparesComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/u/work/", "/home/u/work", true},
      {"/home//u/./work", "/home/u/work", true},
      {"/a//b/./", "/a/b", true},
      {"./work", "./work/", true},
      {"/home/u/Work", "/home/u/work", false},  // case counts
      {"home/u", "/home/u", false},
      {"/home/u/../u", "/home/u", false},  // ".." is not resolved
      {"/a/b", "/a/b/c", false},
      {"./work", "work", false},  // a leading "." of a relative path counts
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " and " << c.b;
}

TEST(IsWithin, JudgesWherePathsReallyLead) {
  TempDir dir;
  const auto media = dir / "media";
  std::filesystem::create_directories(media / "2024-05");
  std::filesystem::create_directories(dir / "media-old");
  put(media / "2024-05" / "a.png", "");
  put(dir / "secret.txt", "");
  // "escape.png" lies inside media by its text but leads out to secret.txt; "shortcut" below is
  // the reverse, outside by its text but leading in.
  std::filesystem::create_symlink(dir / "secret.txt", media / "escape.png");
  std::filesystem::create_directory_symlink(media / "2024-05", dir / "shortcut");

  struct Case {
    std::filesystem::path child;
    bool expected;
  } cases[] = {
      {media / "2024-05" / "a.png", true},  {media / "2024-05" / ".." / "2024-05" / "a.png", true},
      {media / ".." / "secret.txt", false}, {media / "escape.png", false},  // a link inside that leads out
      {dir / "shortcut" / "a.png", true},                                   // a link outside that leads in
      {dir / "media-old", false},           {media, true},
  };
  for (const auto& c : cases) {
    auto r = is_within(c.child, media);
    // Separates a path that couldn't be resolved from a plain "no", which is a success holding
    // false.
    ASSERT_TRUE(r) << c.child;
    EXPECT_EQ(*r, c.expected) << c.child;
  }
  // False here is a failed Result: a missing child is an error, not "outside".
  EXPECT_FALSE(is_within(media / "missing.png", media));
}

TEST(CanonicalIfExists, ResolvesOrKeepsAsGiven) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  // The "" adds a trailing separator, so the link, the "." and the separator must all disappear.
  // The expected side is canonical too, since the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(canonical_if_exists(dir / "link" / "." / ""), std::filesystem::canonical(dir / "real"));
  // When nothing can be resolved the text comes back untouched, with its ".." still in it.
  EXPECT_EQ(canonical_if_exists("/no/such/folder/../x"), "/no/such/folder/../x");
  EXPECT_FALSE(canonical_path("/no/such/folder"));
}

TEST(FreeSpace, ReportsForExistingPathOnly) {
  TempDir dir;
  auto space = free_space(dir.path());
  ASSERT_TRUE(space);
  EXPECT_GT(*space, 0u);
  EXPECT_FALSE(free_space(dir / "missing"));
}

}  // namespace
}  // namespace zqv::fs
