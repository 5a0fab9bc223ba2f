/*
 * Checks the folder lookups under set environment variables and in temporary folders. Each
 * ScopedEnv holds for its own block, so the cases of one test don't mix. Recording the app data
 * folder can't be undone within a process, so that test runs in a child and reports through its
 * exit code.
 */
#include "apps/desktop/folders/folders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "zqv-core/testing/scoped_env.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::desktop {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Makes the parent folders too. The content doesn't matter, as choose_app_data_dir only asks
// whether the file exists.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{}";
}

TEST(Folders, AgentHomeFollowsZqvHomeElseTheUsersHome) {
  {
    ScopedEnv env{{"ZQV_HOME", "/data/agent"}, {"HOME", "/home/u"}};
    EXPECT_EQ(*agent_home_root(), fs::path("/data/agent"));
    EXPECT_EQ(*app_data_dir(), fs::path("/data/agent/app"));
  }
  {
    // A blank ZQV_HOME counts as unset rather than meaning the current folder.
    ScopedEnv env{{"ZQV_HOME", ""}, {"HOME", "/home/u"}};
    EXPECT_EQ(*agent_home_root(), fs::path("/home/u/.marrowby"));
    EXPECT_EQ(*app_data_dir(), fs::path("/home/u/.marrowby/app"));
  }
  {
    // A relative ZQV_HOME is kept as given and is not made absolute.
    ScopedEnv env{{"ZQV_HOME", "relative"}};
    EXPECT_EQ(*app_data_dir(), fs::path("relative/app"));
  }
}

// The second case unsets ZQV_APP_DIR explicitly, so a value from the surrounding environment can't
// decide the result.
TEST(Folders, ToolRolesUseZqvAppDirFirst) {
  {
    ScopedEnv env{{"ZQV_APP_DIR", "/given/app"}, {"ZQV_HOME", "/elsewhere"}};
    EXPECT_EQ(*role_app_dir(), fs::path("/given/app"));
  }
  ScopedEnv env{{"ZQV_APP_DIR", std::nullopt}, {"ZQV_HOME", "/elsewhere"}};
  EXPECT_EQ(*role_app_dir(), fs::path("/elsewhere/app"));
}

TEST(Folders, TheFirstRecordedAppDirWins) {
  // The record is process-wide, so it is checked in a child process.
  auto record_twice = [] {
    ScopedEnv env{{"ZQV_HOME", "/home/agent"}};
    // Read before anything is recorded, to show that the agent home decides until then.
    const bool before = *app_data_dir() == fs::path("/home/agent/app");
    record_app_data_dir("/first");
    record_app_data_dir("/second");
    // Exit code 0 needs both checks to hold: the default before recording, and "/first" still in
    // place after the second call.
    std::exit(before && *app_data_dir() == fs::path("/first") ? 0 : 1);
  };
  EXPECT_EXIT(record_twice(), ::testing::ExitedWithCode(0), "");
}

TEST(Folders, EarlierAppFolderIsUnderXdgDataHome) {
  {
    ScopedEnv env{{"XDG_DATA_HOME", "/xdg/data"}, {"HOME", "/home/u"}};
    EXPECT_EQ(*earlier_app_dir(), fs::path("/xdg/data/ai.marrowby.quorlin"));
  }
  // An unset variable and a relative one must both lead to the default under HOME.
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    ScopedEnv env{{"XDG_DATA_HOME", xdg}, {"HOME", "/home/u"}};
    EXPECT_EQ(*earlier_app_dir(), fs::path("/home/u/.local/share/ai.marrowby.quorlin"));
  }
}

TEST(Folders, ResourcesAreBesideTheExecutableUnlessInstalled) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "build");
  EXPECT_EQ(resources_dir_for(tmp.path() / "build" / "quorlin"), tmp.path() / "build");
  // A "bin" folder without a share folder beside it is still a build tree.
  EXPECT_EQ(resources_dir_for(tmp.path() / "bin" / "quorlin"), tmp.path() / "bin");
  // Created only now, because the check above needs "bin" without it. The same executable path
  // then gives a different answer.
  fs::create_directories(tmp.path() / "share" / "quorlin");
  EXPECT_EQ(resources_dir_for(tmp.path() / "bin" / "quorlin"), tmp.path() / "share" / "quorlin");
}

TEST(Folders, RuntimeProgramsFolder) {
  {
    ScopedEnv env{{"ZQV_RUNTIME_DIR", "/opt/rt"}};
    EXPECT_EQ(runtime_programs_dir(fs::path("/res")), fs::path("/opt/rt"));
  }
  ScopedEnv env{{"ZQV_RUNTIME_DIR", std::nullopt}};
  EXPECT_EQ(runtime_programs_dir(fs::path("/res")), fs::path("/res/runtime"));
  // With neither the variable nor a resources folder the result is the empty path.
  EXPECT_EQ(runtime_programs_dir(std::nullopt), fs::path());
}

// The steps build on each other: each touch adds a settings file to what is already there, so
// their order matters.
TEST(Folders, AppDataChoiceFollowsTheSettingsFile) {
  TempDir tmp;
  const fs::path home = tmp.path() / "agent";
  const fs::path earlier = tmp.path() / "earlier";
  // Neither has settings: the new place.
  EXPECT_EQ(choose_app_data_dir(home, earlier), home / "app");
  // Only the earlier folder has them: keep working there.
  touch(earlier / "settings.json");
  EXPECT_EQ(choose_app_data_dir(home, earlier), earlier);
  // Both: the new place wins.
  touch(home / "app" / "settings.json");
  EXPECT_EQ(choose_app_data_dir(home, earlier), home / "app");
  // The new folder has settings by now, so the missing earlier folder is never looked at.
  EXPECT_EQ(choose_app_data_dir(home, std::nullopt), home / "app");
}

}  // namespace
}  // namespace zqv::desktop
