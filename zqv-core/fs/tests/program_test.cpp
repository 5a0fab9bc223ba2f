#include "zqv-core/fs/program.hpp"

#include <gtest/gtest.h>

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::fs {
namespace {

namespace fsys = std::filesystem;

TEST(Program, TheLaunchPathOfAnUpdatedAppIsTheLinkInItsFolder) {
  test::TempDir dir;
  const fsys::path app = dir.path() / "app";
  const fsys::path program = app / "versions/0.2.0/quorlin";
  fsys::create_directories(program.parent_path());
  test::put(program, "");
  // Not yet linked: the program starts itself, from its own folder.
  EXPECT_EQ(launch_path_for(program), program);
  EXPECT_EQ(app_folder_for(program), program.parent_path());

  ASSERT_TRUE(write_link_atomic(app / "quorlin", "versions/0.2.0/quorlin").ok());
  EXPECT_EQ(fsys::read_symlink(app / "quorlin"), "versions/0.2.0/quorlin");
  EXPECT_EQ(launch_path_for(program), app / "quorlin");
  EXPECT_EQ(app_folder_for(program), app);
  // A flat app, and a folder that only looks like a version's, start themselves.
  for (const fsys::path& other : {app / "quorlin-flat", app / "versions/quorlin", dir.path() / "x/0.2.0/quorlin"})
    EXPECT_EQ(launch_path_for(other), other) << other;

  // Replacing the link is one rename: the new target, no leftover.
  ASSERT_TRUE(write_link_atomic(app / "quorlin", "versions/0.3.0/quorlin").ok());
  EXPECT_EQ(fsys::read_symlink(app / "quorlin"), "versions/0.3.0/quorlin");
  EXPECT_EQ(std::distance(fsys::directory_iterator(app), fsys::directory_iterator()), 2);
}

}  // namespace
}  // namespace zqv::fs
