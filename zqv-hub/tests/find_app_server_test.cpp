// Which agent the launcher starts, however the app itself was started.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-hub/codex_launcher.hpp"

namespace zqv::hub {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder of its own to lay out agent programs in; the places to look
// at are then handed to find_app_server in the call.
class FindAppServerTest : public ::testing::Test {
 protected:
  // Writes a one-line script at `relative`, making its parent folders, and returns the full path
  // to compare with. The stream is a temporary, so the file is closed before its mode is set.
  fs::path program(const fs::path& relative, bool executable = true) {
    const fs::path path = dir / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }

  test::TempDir dir;
};

TEST_F(FindAppServerTest, PlacesAreTriedInOrder) {
  const fs::path bundled = program("res/codex/codex-app-server");
  const fs::path setup = program("src/scripts/codex-app-server");
  const fs::path codex = program("bin/codex");
  const fs::path named = program("elsewhere/app-server");
  // The first folder is never created, so the search has to get past a missing PATH entry to reach
  // bin.
  const std::string path_list = (dir / "empty").string() + ":" + (dir / "bin").string();

  const AgentCommand as_is_bundled{bundled, {}, {}};
  const AgentCommand as_is_setup{setup, {}, {}};
  // Only the codex found on PATH needs the "app-server" argument and NO_COLOR; the other places
  // name a program that is run as it is.
  const AgentCommand codex_app_server{codex, {"app-server"}, {{"NO_COLOR", "1"}}};
  struct Case {
    const char* what;
    AgentPlaces places;
    AgentCommand expected;
  };
  // Each row takes away the place that won the row before and leaves the later ones usable, so a
  // changed order fails a row. In the third, for example, the resources folder doesn't exist, and
  // the setup's agent must win over codex on PATH.
  const Case cases[] = {
      {"the variable wins", {named.string(), dir / "res", setup, path_list}, {named, {}, {}}},
      {"then the resources folder", {{}, dir / "res", setup, path_list}, as_is_bundled},
      {"then the setup's agent", {{}, dir / "nothing-here", setup, path_list}, as_is_setup},
      {"then codex on PATH", {{}, std::nullopt, dir / "src/none", path_list}, codex_app_server},
  };
  for (const Case& c : cases) {
    auto found = find_app_server(c.places);
    ASSERT_TRUE(found) << c.what << ": " << found.error().full_text();
    EXPECT_EQ(*found, c.expected) << c.what;
  }
}

TEST_F(FindAppServerTest, AVariableNamingNoFileIsReportedAsSuch) {
  program("bin/codex");
  // An empty value, a folder and a missing path. A working codex is on PATH each time, so the
  // failure shows that a variable that is set, even to nothing, rules out the later places.
  for (const std::string& named : {std::string(), (dir / "bin").string(), (dir / "missing").string()}) {
    auto found = find_app_server({named, std::nullopt, std::nullopt, (dir / "bin").string()});
    ASSERT_FALSE(found) << named;
    EXPECT_EQ(found.error().message(), "codex-app-server not found at " + named + " (named by ZQV_CODEX_APP_SERVER)");
    ASSERT_NE(found.error().find_problem(), nullptr);
    EXPECT_EQ(found.error().find_problem()->code, "agentVariableMissing");
  }
}

TEST_F(FindAppServerTest, NoAgentAnywhereNamesThePlacesForTheLogOnly) {
  program("bin/codex", /*executable=*/false);  // not a program
  auto found = find_app_server({std::nullopt, dir / "res", dir / "src/codex-app-server", (dir / "bin").string()});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "no Codex agent found (looked at " +
                                         (dir / "res/codex/codex-app-server").string() + ", " +
                                         (dir / "src/codex-app-server").string() + ", codex on PATH)");
  const Problem* problem = found.error().find_problem();
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->code, "agentMissing");
  ASSERT_TRUE(problem->params.contains("version"));
  EXPECT_FALSE(problem->params.at("version").get<std::string>().empty());
  EXPECT_FALSE(problem->detail) << "paths stay out of what the page shows";

  // An empty PATH is searched nowhere, not in a default list.
  EXPECT_FALSE(find_app_server({std::nullopt, std::nullopt, std::nullopt, ""}));
}

}  // namespace
}  // namespace zqv::hub
