#include "apps/desktop/roles/roles.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "apps/desktop/roles/tests/run_process.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-skills/envelope.hpp"
#include "zqv-skills/tests/signing.hpp"

namespace zqv::desktop {
namespace {

using testing::run_process;

// A clean environment without a display, so a desktop start fails fast.
std::vector<std::string> no_display_env() { return {"HOME=/nonexistent-home", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"}; }

TEST(RoleDispatch, EveryRoleArgumentRunsItsWorker) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int code;
  };
  const std::vector<Case> cases = {
      {{"--gateway"}, "", 0},  // the input ends before init
      // Input ends at once: nothing written, exit 0.
      {{"--documents", "extra"}, "", 0},
      {{"--media"}, "", 0},  // the input ends at once
      {{"--web"}, "", 0},    // serves until its (empty) input ends
      // Told apart from "--web" by the whole text.
      // No display: the renderer says so in its Hello line and ends with 3.
      {{"--web-render", "--allow-loopback"}, "", 3},
      {{"--skills", "extra"}, "zqv-skills: ZQV_SKILLS_INDEX isn't set\n", 2},
      {{"--schedule"}, "", 0},  // the input ends at once
      {{"--tools", "item", "more"}, "zqv-tools item: ZQV_TOOL_DIR and ZQV_TOOL_APPROVED aren't set\n", 2},
      {{"--tools"}, "zqv-tools: --tools needs an item\n", 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{QUORLIN_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto outcome = run_process(argv, no_display_env());
    EXPECT_EQ(outcome.exit_code, c.code) << c.args[0];
    EXPECT_EQ(outcome.err, c.err) << c.args[0];
  }
}

TEST(RoleDispatch, TheMailRoleServesFromItsAppFolder) {
  zqv::test::TempDir dir;
  std::vector<std::string> env = no_display_env();
  env.push_back("ZQV_APP_DIR=" + dir.path().string());
  const auto outcome = run_process({QUORLIN_EXE, "--mail"}, env);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "mail" / "mail.db"));
}

// This build carries no add-on service key, so every signed tool folder is
// refused, and ZQV_ADDONS_KEYS can't add one.
TEST(RoleDispatch, TheToolsRoleTrustsOnlyTheAddOnServicesKeys) {
  zqv::test::TempDir dir;
  skills::test::Minisign signer(dir / "keys");
  ASSERT_TRUE(signer.ok()) << "minisign is needed";
  const std::string payload = R"({"tool":{"item":"echo-tool"}})";
  zqv::test::put(dir / "tool.json", skills::test::envelope(payload, {signer.sign(payload)}));
  std::vector<std::string> env = no_display_env();
  env.push_back("ZQV_TOOL_DIR=" + dir.path().string());
  env.push_back("ZQV_TOOL_APPROVED=" + skills::digest_text(payload));
  env.push_back("ZQV_ADDONS_KEYS=" + signer.public_key());
  const auto outcome = run_process({QUORLIN_EXE, "--tools", "echo-tool"}, env);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "zqv-tools echo-tool: not started: tool.json: no key of this app signed it\n");
}

TEST(RoleDispatch, OnlyAnExactFirstArgumentSelectsARole) {
  const std::vector<std::vector<std::string>> desktop_starts = {
      {}, {"--Gateway"}, {"--gateway "}, {"--gateway=1"}, {"gateway"}, {"--hidden", "--gateway"}, {"--web-renderer"}};
  for (const auto& args : desktop_starts) {
    EXPECT_EQ(match_role(args), nullptr) << (args.empty() ? "(none)" : args[0]);
  }
  ASSERT_NE(match_role(std::vector<std::string>{"--web-render"}), nullptr);
  EXPECT_EQ(match_role(std::vector<std::string>{"--web-render"})->name, "web-render");
}

TEST(RoleDispatch, AnUnknownFirstArgumentStartsTheDesktopApp) {
  // Without a display the desktop start ends at once with the fatal exit code.
  for (std::vector<std::string> argv :
       {std::vector<std::string>{QUORLIN_EXE}, std::vector<std::string>{QUORLIN_EXE, "--Mail"}}) {
    const auto outcome = run_process(argv, no_display_env());
    EXPECT_EQ(outcome.exit_code, 101);
    EXPECT_NE(outcome.err.find("[quorlin] couldn't start: no display"), std::string::npos) << outcome.err;
  }
}

// An updated app whose current version can't load its window module starts
// the version before instead, once: the launch path goes back to it.
TEST(RoleDispatch, AVersionWhoseWindowModuleCantLoadGoesBackToTheVersionBefore) {
  namespace fsys = std::filesystem;
  zqv::test::TempDir dir;
  const fsys::path app = dir.path() / "app";
  fsys::create_directories(app / "versions/9.9.9");
  fsys::copy_file(QUORLIN_EXE, app / "versions/9.9.9/quorlin");  // and no modules beside it
  fsys::create_directories(app / "versions/0.1.6");
  const fsys::path said = dir.path() / "said";
  zqv::test::put(app / "versions/0.1.6/quorlin", "#!/bin/sh\necho \"0.1.6 $*\" > " + said.string() + "\n");
  fsys::permissions(app / "versions/9.9.9/quorlin", fsys::perms::owner_all);
  fsys::permissions(app / "versions/0.1.6/quorlin", fsys::perms::owner_all);
  fsys::create_symlink("versions/9.9.9/quorlin", app / "quorlin");
  fsys::create_symlink("versions/0.1.6/quorlin", app / "quorlin.previous");

  const auto outcome = run_process({(app / "quorlin").string(), "--hidden"}, no_display_env());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("[quorlin] couldn't start: libquorlin-window.so can't be loaded"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("[quorlin] this version can't start; starting the version before"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(zqv::test::get(said), "0.1.6 --hidden\n");
  EXPECT_EQ(fsys::read_symlink(app / "quorlin"), "versions/0.1.6/quorlin");
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(app / "quorlin.previous")));
}

}  // namespace
}  // namespace zqv::desktop
