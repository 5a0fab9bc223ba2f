/*
 * Checks the list of steps that plan_install returns; the tests read the list and run none of it.
 * The first test splits the list at the one step that switches versions and holds the steps before
 * and after it to different rules, once for an app in a version folder and once for a flat one.
 * The second gives version pairs that must be refused.
 */
#include "apps/desktop/update/install_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zqv::update {
namespace {

namespace fsys = std::filesystem;
using Kind = InstallStep::Kind;

// Two modules, which is why the flat app is expected to end with two remove steps.
const AppFiles kFiles{"quorlin", {"libquorlin-window.so", "libquorlin-documents.so"}};

// No running_folder stands for a flat app, with its files directly in /opt/q; a version text
// stands for one that runs from that folder under versions/.
InstalledApp app(std::optional<std::string> running_folder) {
  return InstalledApp{fsys::path("/opt/q"), kFiles, std::move(running_folder)};
}

// Compares whole path components, so /opt/q/versions-old isn't inside /opt/q/versions. Reaching
// the end of `folder` means each of its components matched; a folder therefore counts as inside
// itself. A ".." is not resolved.
bool inside(const fsys::path& path, const fsys::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// What a step writes, removes or renames onto (a link, a sync or a prune
// changes nothing of a version's files).
std::vector<fsys::path> changed_paths(const InstallStep& s) {
  switch (s.kind) {
    // A rename changes both ends, as the source disappears.
    case Kind::rename: return {s.from, s.path};
    case Kind::sync: return {};
    // For keep_running this leaves out `from`, which is /opt/q and would fail the check for paths
    // under versions/.
    default: return {s.path};
  }
}

TEST(InstallPlan, OnlyTheSwitchChangesWhatTheLaunchPathStarts) {
  for (const std::optional<std::string>& running :
       {std::optional<std::string>(), std::optional<std::string>("0.1.6")}) {
    SCOPED_TRACE(running ? "from a version folder" : "from a flat app");
    const InstalledApp a = app(running);
    Result<std::vector<InstallStep>> planned = plan_install(a, "0.1.6", "0.2.0");
    ASSERT_TRUE(planned.ok()) << planned.error().message();
    const std::vector<InstallStep>& steps = *planned;
    const auto at = std::find_if(steps.begin(), steps.end(), [](const InstallStep& s) { return s.switches; });
    ASSERT_NE(at, steps.end());
    // find_if stops at the first switch, so the count is needed to show there is no second.
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const InstallStep& s) { return s.switches; }), 1);
    EXPECT_EQ(at->kind, Kind::link);
    EXPECT_EQ(at->path, "/opt/q/quorlin");
    EXPECT_EQ(at->target, "versions/0.2.0/quorlin");

    // Before it: nothing but new folders under versions/, never the running
    // version's files, and the new version renamed into place and synced.
    const fsys::path running_dir = a.versions() / "0.1.6";
    // `synced` is set only once `placed` is, so a sync that comes before the rename to
    // versions/0.2.0 doesn't satisfy the test.
    bool placed = false, synced = false, previous_recorded = false;
    for (auto s = steps.begin(); s != at; ++s) {
      EXPECT_FALSE(s->tidy);
      // The one link allowed this early is quorlin.previous. It lies beside versions/, hence the
      // `continue` past the path check.
      if (s->kind == Kind::link) {
        EXPECT_EQ(s->path, "/opt/q/quorlin.previous");
        EXPECT_EQ(s->target, "versions/0.1.6/quorlin");
        previous_recorded = true;
        continue;
      }
      for (const fsys::path& p : changed_paths(*s)) {
        EXPECT_TRUE(inside(p, a.versions())) << p;
        // A flat app is exempt because its plan has to create versions/0.1.6.
        if (running) {
          EXPECT_FALSE(inside(p, running_dir)) << p;
        }
      }
      if (s->kind == Kind::keep_running) {
        EXPECT_EQ(s->from, "/opt/q");
      }
      if (s->kind == Kind::rename && s->path == a.versions() / "0.2.0") placed = true;
      if (s->kind == Kind::sync && placed) synced = true;
    }
    EXPECT_TRUE(placed && synced && previous_recorded);
    // A flat app's files get a version folder of their own to go back to.
    const bool kept = std::any_of(
        steps.begin(), at, [&](const InstallStep& s) { return s.kind == Kind::rename && s.path == running_dir; });
    EXPECT_EQ(kept, !running);

    // After it, only tidying: the flat app's modules, and older versions.
    for (auto s = at + 1; s != steps.end(); ++s) EXPECT_TRUE(s->tidy);
    ASSERT_EQ(steps.back().kind, Kind::prune);
    EXPECT_EQ(steps.back().keep, (std::vector<std::string>{"0.2.0", "0.1.6"}));
    // One remove for each module of the flat app; a version folder app has no loose modules to
    // clear.
    EXPECT_EQ(std::count_if(at + 1, steps.end(), [](const InstallStep& s) { return s.kind == Kind::remove; }),
              running ? 0 : 2);
  }
}

TEST(InstallPlan, RefusesVersionsThatCantNameAFolderAndTheRunningOne) {
  // Each row is running folder, running version, next version. The last row differs in its first
  // two: the app runs from folder 0.2.0 but calls itself 0.1.6, and installing 0.2.0 would replace
  // the folder in use.
  for (const auto& [running_folder, running, next] :
       std::vector<std::tuple<std::optional<std::string>, std::string, std::string>>{
           {std::nullopt, "0.1.6", "../0.2.0"},
           {std::nullopt, "0.1.6", ".new-0.2.0"},
           {std::nullopt, "0.1.6", "0.1.6"},
           {std::nullopt, "local build", "0.2.0"},
           {"0.2.0", "0.1.6", "0.2.0"},
       }) {
    EXPECT_FALSE(plan_install(app(running_folder), running, next).ok()) << running << " -> " << next;
  }
}

}  // namespace
}  // namespace zqv::update
