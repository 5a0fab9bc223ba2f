#include "zqv-core/fs/atomic_write.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::fs {
namespace {

using test::get;
using test::put;
using test::TempDir;

TEST(TempPathFor, NamesEachForm) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* path;
    TempName temp;
    std::string expected;
  } cases[] = {
      {"/home/a/config.toml", TempName::append_tmp, "/home/a/config.toml.tmp"},
      {"/d/x.partial.json", TempName::append_tmp, "/d/x.partial.json.tmp"},
      {"/d/settings.json", TempName::json_tmp, "/d/settings.json.tmp"},
      {"/d/app-prefs.json", TempName::json_tmp, "/d/app-prefs.json.tmp"},
      {"/d/gateway/state.json", TempName::dot_pid_part, "/d/gateway/.state.json." + pid + ".part"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.path, c.temp).string(), c.expected) << c.path;
}

TEST(WriteAtomic, ReplacesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir / "settings.json";
  put(target, "old content that is longer than the new one");
  ASSERT_TRUE(write_atomic(target, "{}", {.temp = TempName::json_tmp, .durability = Durability::file_and_folder}));
  EXPECT_EQ(get(target), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));

  const auto nested = dir / "gateway" / "state.json";
  EXPECT_FALSE(write_atomic(nested, "x"));  // folder missing
  ASSERT_TRUE(write_atomic(nested, "x", {.temp = TempName::dot_pid_part, .create_folders = true}));
  EXPECT_EQ(get(nested), "x");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "gateway"), {}), 1);
}

TEST(WriteAtomic, FailedRenameKeepsOldFileAndTemporaryUnlessAsked) {
  TempDir dir;
  // A non-empty folder under the target name makes the rename fail.
  const auto target = dir / "registry.json";
  std::filesystem::create_directory(target);
  put(target / "inside", "kept");

  auto first = write_atomic(target, "new");
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().full_text().find("couldn't rename"), std::string::npos);
  EXPECT_EQ(get(target / "inside"), "kept");
  EXPECT_EQ(get(dir / "registry.json.tmp"), "new");

  ASSERT_FALSE(write_atomic(target, "newer", {.remove_temp_on_failure = true}));
  EXPECT_FALSE(std::filesystem::exists(dir / "registry.json.tmp"));
  EXPECT_EQ(get(target / "inside"), "kept");
}

// A writer killed after it began writing the temporary file and before the
// rename must leave the old file whole. The temporary name is a FIFO so the
// child is provably stuck mid-write when it is killed.
TEST(WriteAtomic, WriterKilledBeforeRenameLeavesOldFile) {
  TempDir dir;
  const auto target = dir / "followups.json";
  put(target, "old");
  ASSERT_EQ(::mkfifo((dir / "followups.json.tmp").c_str(), 0600), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string big(1 << 20, 'n');  // far more than a pipe holds
    auto r = write_atomic(target, big, {.durability = Durability::file});
    ::_exit(r ? 0 : 1);
  }
  // Non-blocking with a bounded wait, so a writer that skips the temporary
  // file fails the test instead of hanging it.
  int fifo = ::open((dir / "followups.json.tmp").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  pollfd ready{fifo, POLLIN, 0};
  bool writing = ::poll(&ready, 1, 10000) == 1 && (ready.revents & POLLIN);
  char chunk[4096];
  writing = writing && ::read(fifo, chunk, sizeof chunk) > 0;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fifo);
  EXPECT_TRUE(writing);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(get(target), "old");
}

}  // namespace
}  // namespace zqv::fs
