#include <gtest/gtest.h>

#include <sys/stat.h>

#include "apps/desktop/update/io/integration/harness.hpp"
#include "apps/desktop/update/records.hpp"

namespace zqv::update::testing {
namespace {

// A stand-in for the app: it writes its version into the file named by its
// first argument.
std::string dummy_program(const std::string& version) {
  return "#!/bin/sh\necho " + version + " > \"$1\"\n";
}

struct Installing : Harness {
  fsys::path bin = dir.path() / "bin";
  fsys::path exe = bin / "quorlin";
  fsys::path report = dir.path() / "report";
  int shutdowns = 0;
  int restarts = 0;

  Installing() : Harness("0.1.6", RunningProgram{}) {
    fsys::create_directories(bin);
    test::put(exe, dummy_program("0.1.6"));
    fsys::permissions(exe, fsys::perms::owner_all);
    ctx->shell = std::make_shared<LinuxUpdater>(
        updater_section_from(feed.url("feeds/{{target}}/{{arch}}/latest.json"),
                             crypto::base64_encode(key.public_key_file())),
        "0.1.6", RunningProgram{exe, {exe.string(), report.string()}});
    ctx->shutdown = [this]() -> async::Task<void> {
      ++shutdowns;
      co_return;
    };
    ctx->restart = [this] { ++restarts; };
  }
  // Runs the program at `exe` and answers the version it reports.
  std::string reported_version() {
    fsys::remove(report);
    std::system((exe.string() + " " + report.string()).c_str());
    std::string v = test::get(report);
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  void offer_and_download(const std::string& version) {
    const std::string sig = publish("q-" + version, dummy_program(version), key);
    set_feed(R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + feed.url("q-" + version) +
             R"(","signature":")" + sig + R"("}}})");
    Result<UpdateStatus> s = run(check_then_download(ctx, true));
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s->phase, UpdatePhase::ready) << s->error.value_or("");
  }
};

TEST(UpdateInstall, ReplacesTheProgramAfterStoppingServicesAndRestarts) {
  Installing h;
  ASSERT_TRUE(h.feed.ready());
  EXPECT_EQ(h.reported_version(), "0.1.6");
  h.offer_and_download("0.2.0");
  EXPECT_EQ(h.run(install_update(h.ctx)), "the app couldn't restart");  // the test's restart returns
  EXPECT_EQ(h.shutdowns, 1);
  EXPECT_EQ(h.restarts, 1);
  EXPECT_EQ(h.reported_version(), "0.2.0");
  const auto pending = parse_pending_file(test::get(h.dir.path() / "updates/pending.json"));
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(pending->from, "0.1.6");
  EXPECT_EQ(pending->to, "0.2.0");
  EXPECT_EQ(h.ctx->updates->snapshot().phase, UpdatePhase::installing);
  // Nothing but the program itself is left in its folder.
  EXPECT_EQ(std::distance(fsys::directory_iterator(h.bin), fsys::directory_iterator()), 1);
}

TEST(UpdateInstall, TamperedArtifactIsRefusedAtInstallTime) {
  Installing h;
  ASSERT_TRUE(h.feed.ready());
  h.offer_and_download("0.2.0");
  // Same length, other bytes: a size check alone would take it.
  const fsys::path artifact = h.dir.path() / "updates/0.2.0/artifact";
  std::string bytes = test::get(artifact);
  bytes[bytes.size() - 3] = 'X';
  test::put(artifact, bytes);
  (void)h.run(install_update(h.ctx));
  EXPECT_EQ(h.restarts, 1);  // the app restarts all the same, on its old program
  EXPECT_EQ(h.reported_version(), "0.1.6");
}

TEST(UpdateInstall, AFolderThatCantBeWrittenChangesNothing) {
  Installing h;
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  ASSERT_TRUE(h.feed.ready());
  h.offer_and_download("0.2.0");
  const std::string bytes = test::get(h.dir.path() / "updates/0.2.0/artifact");
  fsys::permissions(h.bin, fsys::perms::owner_read | fsys::perms::owner_exec);
  FeedUpdate update;
  update.signature = h.publish("again", bytes, h.key);
  Result<void> installed = h.ctx->shell->install(update, bytes, bytes.size(), std::string(64, '0'));
  fsys::permissions(h.bin, fsys::perms::owner_all);
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().message().find("can't be written"), std::string::npos) << installed.error().message();
  EXPECT_EQ(h.reported_version(), "0.1.6");
}

TEST(UpdateInstall, RestoredVersionNoLongerOffered) {
  Installing h;
  ASSERT_TRUE(h.feed.ready());
  h.offer_and_download("0.2.0");
  // As after a restart: the ready state comes from the folder, without an update object.
  const Restored restored = restore_updates_folder(h.dir.path() / "updates", "0.1.6");
  ASSERT_TRUE(restored.ready);
  UpdateStatus initial;
  initial.current = "0.1.6";
  initial.phase = UpdatePhase::ready;
  initial.version = restored.ready->version;
  h.ctx->updates = std::make_shared<Updates>(h.dir.path() / "updates", initial, nullptr);
  h.set_feed(R"({"version":"0.1.6","platforms":{}})");
  EXPECT_EQ(h.run(install_update(h.ctx)), "this update is no longer offered");
  EXPECT_EQ(h.ctx->updates->snapshot().phase, UpdatePhase::idle);
  EXPECT_FALSE(fsys::exists(h.dir.path() / "updates/0.2.0"));
  EXPECT_EQ(h.shutdowns, 0);
  EXPECT_EQ(h.run(install_update(h.ctx)), "no update is ready");
}

TEST(UpdateInstall, RestartRunsTheSameProgramWithItsArguments) {
  test::TempDir dir;
  const fsys::path exe = dir.path() / "prog";
  test::put(exe, "#!/bin/sh\necho \"$1 $2\" > \"$1\"\n");
  fsys::permissions(exe, fsys::perms::owner_all);
  const fsys::path out = dir.path() / "out";
  LinuxUpdater shell(std::nullopt, "0.1.6", RunningProgram{exe, {exe.string(), out.string(), "again"}});
  const pid_t child = ::fork();
  if (child == 0) {
    (void)shell.restart();
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::get(out), out.string() + " again\n");
}

TEST(UpdateStartup, DailyChecksOnlyWithAutomaticUpdates) {
  for (const bool automatic : {false, true}) {
    Harness h;
    ASSERT_TRUE(h.feed.ready());
    h.set_feed(R"({"version":"0.1.6"})");
    h.ctx->prefs = [automatic] { return UpdaterPrefs{"install-id", automatic}; };
    std::vector<std::chrono::seconds> waits;
    struct Stop {};
    h.ctx->sleep = [&waits](std::chrono::seconds s) -> async::Task<void> {
      waits.push_back(s);
      if (waits.size() == 4) throw Stop{};
      co_return;
    };
    EXPECT_THROW(h.run(update_startup_task(h.ctx, std::nullopt)), Stop);
    const std::chrono::seconds day(86'400 + rollout_bucket("install-id") * 60);
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(30), day, std::chrono::seconds(30), day}));
    const bool checked = h.ctx->updates->snapshot().details.last_checked.has_value();
    EXPECT_EQ(checked, automatic);
  }
}

TEST(UpdateStartup, SelfUpdatePassWithNothingToInstall) {
  Harness h;
  ASSERT_TRUE(h.feed.ready());
  h.set_feed("not json");
  ::testing::internal::CaptureStderr();
  h.run(run_self_update(h.ctx, false));  // not forced: a failed check is no error
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("[self-update] nothing to install"), std::string::npos) << text;
}

}  // namespace
}  // namespace zqv::update::testing
