/*
 * Checks the blocking and the non-blocking way to take a file lock, with both holders in one
 * process.
 */
#include "zqv-core/fs/lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::fs {
namespace {

TEST(FileLock, ASecondHolderWaitsUntilTheFirstLetsGo) {
  test::TempDir dir;
  const auto path = dir / "data.lock";
  std::optional<FileLock> first;
  first.emplace(*lock_file(path));
  std::atomic<bool> second_held{false};
  // A second open of the file is a holder of its own, as another process would be.
  std::thread other([&] {
    Result<FileLock> second = lock_file(path);
    ASSERT_TRUE(second);
    second_held = true;
  });
  // Gives the thread time to reach the lock. If it starts late, the check below still passes, so a
  // slow machine can't fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_held);
  first.reset();
  // Joining first means second_held has its final value when it is checked.
  other.join();
  EXPECT_TRUE(second_held);
  EXPECT_FALSE(lock_file(dir / "missing" / "x.lock"));
}

TEST(FileLock, ATryFindsTheLockTakenUntilTheHolderLetsGo) {
  test::TempDir dir;
  const auto path = dir / "data.lock";
  Result<std::optional<FileLock>> first = try_lock_file(path);
  ASSERT_TRUE(first && *first);
  Result<std::optional<FileLock>> second = try_lock_file(path);
  ASSERT_TRUE(second);
  // A taken lock is a success with an empty optional; an error, as for the missing folder below,
  // is something else.
  EXPECT_FALSE(*second);
  first->reset();
  Result<std::optional<FileLock>> third = try_lock_file(path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
  EXPECT_FALSE(try_lock_file(dir / "missing" / "x.lock"));
}

}  // namespace
}  // namespace zqv::fs
