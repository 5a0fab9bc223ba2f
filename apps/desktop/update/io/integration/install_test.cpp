#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "apps/desktop/update/app_layout.hpp"
#include "apps/desktop/update/io/detail/install.hpp"
#include "apps/desktop/update/io/integration/harness.hpp"
#include "apps/desktop/update/problems.hpp"
#include "apps/desktop/update/records.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/testing/archives.hpp"

namespace zqv::update::testing {
namespace {

// The same names as in app_files(); a package passes the install's check only when the two agree.
const AppFiles kFiles{"quorlin", {"libquorlin-window.so", "libquorlin-documents.so"}};

// A stand-in for one version of the app: its program writes, into the file
// named by its first argument, the version of each module beside its own
// file and its own.
std::map<std::string, std::string> app_files(const std::string& version) {
  // readlink -f resolves the launch link, so the script reads the modules beside the real program
  // and not beside the link. A whole 0.2.0 reports "0.2.0 0.2.0 0.2.0"; a program started next to
  // an old window module reports "0.1.6 0.2.0 0.2.0".
  return {{"quorlin",
           "#!/bin/sh\nd=$(dirname \"$(readlink -f \"$0\")\")\n"
           "echo \"$(cat \"$d/libquorlin-window.so\") $(cat \"$d/libquorlin-documents.so\") " +
               version + "\" > \"$1\"\n"},
          {"libquorlin-window.so", version},
          {"libquorlin-documents.so", version}};
}

// The update package of that version: its files in one top folder.
std::string package(const std::string& version, std::map<std::string, std::string> files = {}) {
  // An empty map stands for the whole app, so this can't make a package without files.
  if (files.empty()) files = app_files(version);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, body] : files) entries.emplace_back("quorlin-" + version + "/" + name, body);
  return test::tar_gz(entries);
}

void put_files(const fsys::path& folder, const std::string& version) {
  fsys::create_directories(folder);
  for (const auto& [name, body] : app_files(version)) {
    test::put(folder / name, body);
    // The program is started as a command and needs its execute bit.
    fsys::permissions(folder / name, fsys::perms::owner_all);
  }
}

// An app that was never updated: the program and its modules side by side.
void put_flat_app(const fsys::path& app, const std::string& version) { put_files(app, version); }

// An app updated before: `version` current, an older one left behind.
void put_versioned_app(const fsys::path& app, const std::string& version) {
  put_files(app / "versions" / version, version);
  // Gives the prune step something to remove.
  put_files(app / "versions" / "0.0.9", "0.0.9");
  // The target is relative to the app folder, the same form that the plan's link steps write.
  fsys::create_symlink(fsys::path("versions") / version / "quorlin", app / "quorlin");
}

// The version `launch` starts when its program and both modules are of one
// version; else what each of them said.
std::string started_version(const fsys::path& launch) {
  static const test::TempDir reports;
  const fsys::path report = reports.path() / "report";
  // Without this, a program that wrote nothing could pass with the report of the run before.
  fsys::remove(report);
  if (std::system((launch.string() + " " + report.string() + " 2>/dev/null").c_str()) != 0) return "(didn't run)";
  std::string said = test::get(report);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  const std::size_t first = said.find(' ');
  const std::string version = said.substr(0, first);
  // A mixed result is returned whole, so that a failed comparison shows which part came from which
  // version.
  return said == version + " " + version + " " + version ? version : said;
}

// Throws when the folder doesn't exist, so a comparison with an empty set also proves that the
// folder is there.
std::set<std::string> names_in(const fsys::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fsys::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  return crypto::hex_encode(crypto::digest_bytes(crypto::sha256(bytes)));
}

// A harness with a flat 0.1.6 app on disk. Since restart only counts and returns, the test's
// process lives on to look at the result of an install.
struct Installing : Harness {
  fsys::path app = dir.path() / "app";
  int shutdowns = 0;
  int restarts = 0;

  Installing() : Harness("0.1.6", RunningProgram{}) {
    put_flat_app(app, "0.1.6");
    // Replaces the updater that the base constructor made with an empty RunningProgram. The key
    // and the feed it needs were built with the base.
    use_program(app / "quorlin", "0.1.6");
    ctx->shutdown = [this]() -> async::Task<void> {
      ++shutdowns;
      co_return;
    };
    ctx->restart = [this] { ++restarts; };
  }
  // The updater of the app whose running file is `program`.
  void use_program(const fsys::path& program, const std::string& running) {
    // The launch path stays "<app>/quorlin" in each case; only the running file varies, and its
    // folder tells a flat app from an updated one.
    ctx->shell = std::make_shared<LinuxUpdater>(
        updater_section_from(feed.url("feeds/{{target}}/{{arch}}/latest.json"),
                             crypto::base64_encode(key.public_key_file())),
        running, RunningProgram{app / "quorlin", program, kFiles.modules, {(app / "quorlin").string()}});
  }
  void offer_and_download(const std::string& version, const std::string& bytes) {
    const std::string sig = publish("q-" + version, bytes, key);
    set_feed(R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + feed.url("q-" + version) +
             R"(","signature":")" + sig + R"("}}})");
    Result<UpdateStatus> s = run(check_then_download(ctx, true));
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s->phase, UpdatePhase::ready) << (s->error ? s->error->text() : "");
  }
  void offer_and_download(const std::string& version) { offer_and_download(version, package(version)); }
};

TEST(UpdateInstall, ReplacesTheWholeAppAfterStoppingServicesAndRestarts) {
  Installing h;
  ASSERT_TRUE(h.feed.ready());
  EXPECT_EQ(started_version(h.app / "quorlin"), "0.1.6");
  h.offer_and_download("0.2.0");
  EXPECT_EQ(h.run(install_update(h.ctx)).detail, "the app couldn't restart");  // the test's restart returns
  EXPECT_EQ(h.shutdowns, 1);
  EXPECT_EQ(h.restarts, 1);
  EXPECT_EQ(started_version(h.app / "quorlin"), "0.2.0");
  // The record of the switch is still there after the install, naming both versions.
  const auto pending = parse_pending_file(test::get(h.dir.path() / "updates/pending.json"));
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(pending->from, "0.1.6");
  EXPECT_EQ(pending->to, "0.2.0");
  EXPECT_EQ(h.ctx->updates->snapshot().phase, UpdatePhase::installing);
  // The launch path leads into the new version's folder; the flat app became
  // the version before, whole, and nothing else is left.
  EXPECT_EQ(fsys::read_symlink(h.app / "quorlin"), "versions/0.2.0/quorlin");
  EXPECT_EQ(fsys::read_symlink(h.app / "quorlin.previous"), "versions/0.1.6/quorlin");
  EXPECT_EQ(started_version(h.app / "versions/0.1.6/quorlin"), "0.1.6");
  // The two modules are gone from the app folder: the tidy steps removed them once the launch path
  // led into a version folder.
  EXPECT_EQ(names_in(h.app), (std::set<std::string>{"quorlin", "quorlin.previous", "versions"}));
  EXPECT_EQ(names_in(h.app / "versions"), (std::set<std::string>{"0.1.6", "0.2.0"}));

  // The next update runs from the version folder and keeps only itself and
  // the version it replaces.
  h.use_program(fsys::canonical(h.app / "quorlin"), "0.2.0");
  // The old object is still in the installing phase, which in real use ends with the process.
  h.ctx->updates = std::make_shared<Updates>(h.dir.path() / "updates", UpdateStatus{}, nullptr);
  h.offer_and_download("0.3.0");
  (void)h.run(install_update(h.ctx));
  EXPECT_EQ(started_version(h.app / "quorlin"), "0.3.0");
  EXPECT_EQ(fsys::read_symlink(h.app / "quorlin.previous"), "versions/0.2.0/quorlin");
  // 0.1.6 was the version before until now; the prune keeps just the new version and the one it
  // replaced.
  EXPECT_EQ(names_in(h.app / "versions"), (std::set<std::string>{"0.2.0", "0.3.0"}));
}

TEST(UpdateInstall, AKillAfterAnyStepLeavesOneWholeVersion) {
  const std::string bytes = package("0.2.0");
  for (const bool flat : {true, false}) {
    // Has no bound of its own; the loop ends below once the index passes the plan's last step. The
    // flat plan has 15 steps, so kills come after steps 0 to 14; the updated app's has 9, as it
    // needs no folder for the running version and no removal of modules.
    for (std::size_t kill_after = 0;; ++kill_after) {
      SCOPED_TRACE((flat ? "flat app, killed after step " : "updated app, killed after step ") +
                   std::to_string(kill_after));
      test::TempDir dir;
      const fsys::path app = dir.path() / "app";
      if (flat) put_flat_app(app, "0.1.6");
      else put_versioned_app(app, "0.1.6");
      // Resolving the launch path gives the program's real place: the app folder itself for a flat
      // app, "versions/0.1.6" for an updated one.
      const InstalledApp installed = installed_app_for(fsys::canonical(app / "quorlin"), kFiles);
      Result<std::vector<InstallStep>> steps = plan_install(installed, "0.1.6", "0.2.0");
      ASSERT_TRUE(steps.ok()) << steps.error().message();
      if (kill_after >= steps->size()) break;
      // The switch is step 11 for the flat app and step 7 for the updated one.
      const std::size_t switch_at = static_cast<std::size_t>(
          std::find_if(steps->begin(), steps->end(), [](const InstallStep& s) { return s.switches; }) - steps->begin());

      // The install runs in a child because SIGKILL can't be caught: no destructor and no clean-up
      // code runs, as in a real kill.
      const pid_t child = ::fork();
      if (child == 0) {
        const Result<void> done = run_install(*steps, kFiles, bytes, [kill_after](std::size_t i) {
          if (i == kill_after) ::raise(SIGKILL);
        });
        ::_exit(done ? 0 : 3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child that ended by itself never reached the step to be killed after; exit code 3 then
      // means that the install failed.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

      // The callback runs after its step, so a kill at the switch's own index already finds the
      // new version in place.
      if (kill_after < switch_at) {
        EXPECT_EQ(started_version(app / "quorlin"), "0.1.6");
        // The next start is the old version's, and its install runs through.
        ASSERT_TRUE(run_install(*steps, kFiles, bytes).ok());
        // The same plan runs again over what the kill left, which works because it removes staging
        // and final folders before it builds them. For the updated app, 0.0.9 has gone too.
        EXPECT_EQ(names_in(app / "versions"), (std::set<std::string>{"0.1.6", "0.2.0"}));
      }
      // After a kill at or past the switch nothing was run again: the launch path has to start the
      // new version as it stands, even with the tidying undone.
      EXPECT_EQ(started_version(app / "quorlin"), "0.2.0") << "after the install";
      // The way back is whole too.
      EXPECT_EQ(started_version(app / fsys::read_symlink(app / "quorlin.previous")), "0.1.6");
    }
  }
}

TEST(UpdateInstall, GoingBackStartsTheVersionBeforeOnce) {
  Installing h;
  ASSERT_TRUE(h.feed.ready());
  // A flat app has nowhere to go back to.
  Result<std::optional<fsys::path>> back = go_back_to_previous_version(h.app / "quorlin");
  ASSERT_TRUE(back.ok());
  // Nothing to go back to is an empty result, not an error.
  EXPECT_FALSE(*back);
  h.offer_and_download("0.2.0");
  (void)h.run(install_update(h.ctx));
  ASSERT_EQ(started_version(h.app / "quorlin"), "0.2.0");

  back = go_back_to_previous_version(fsys::canonical(h.app / "quorlin"));
  ASSERT_TRUE(back.ok()) << back.error().message();
  // The result is the launch path to start, not the program inside the version folder.
  EXPECT_EQ(*back, h.app / "quorlin");
  EXPECT_EQ(started_version(h.app / "quorlin"), "0.1.6");
  // symlink_status() looks at the link itself; exists() on the path alone would also be false for
  // a link that is there but leads nowhere.
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(h.app / "quorlin.previous")));
  // The version before can't go anywhere: no going back and forth.
  back = go_back_to_previous_version(fsys::canonical(h.app / "quorlin"));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(*back);
}

TEST(UpdateInstall, APackageThatIsntExactlyTheAppChangesNothing) {
  const std::map<std::string, std::string> whole = app_files("0.2.0");
  std::map<std::string, std::string> missing = whole;
  missing.erase("libquorlin-documents.so");
  std::map<std::string, std::string> extra = whole;
  extra["libpdfium.so"] = "more";
  // Has the right number of files with the right base names, so only a check of the top level
  // itself finds it wrong.
  std::map<std::string, std::string> nested = missing;
  nested["docs/libquorlin-documents.so"] = "0.2.0";
  std::map<std::string, std::string> link_only = missing;
  for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"a module missing", package("0.2.0", missing)},
           {"a file more", package("0.2.0", extra)},
           {"a module in a folder", package("0.2.0", nested)},
           {"a module as a link",
            test::tar_gz({{"q/quorlin", whole.at("quorlin")}, {"q/libquorlin-window.so", "0.2.0"}},
                         {{"q/libquorlin-documents.so", "libquorlin-window.so"}})},
           {"not an archive", std::string("#!/bin/sh\n")},
       }) {
    SCOPED_TRACE(what);
    Installing h;
    ASSERT_TRUE(h.feed.ready());
    // The download succeeds for all of these, as each package is signed and served as it is. What
    // it holds first matters when the install unpacks it.
    h.offer_and_download("0.2.0", bytes);
    (void)h.run(install_update(h.ctx));
    EXPECT_EQ(h.restarts, 1);  // the app restarts all the same, on its old version
    EXPECT_EQ(started_version(h.app / "quorlin"), "0.1.6");
    // The launch path is still a plain file, so the run ended before the switch.
    EXPECT_EQ(fsys::symlink_status(h.app / "quorlin").type(), fsys::file_type::regular);
    // The folder itself exists, since making it is the plan's first step, but the failed fill took
    // its staging folder away again.
    EXPECT_EQ(names_in(h.app / "versions"), std::set<std::string>{});
  }
}

// As after a restart: the ready version comes from the updates folder, and
// the install asks the feed for its update object again.
void forget_the_offer(Installing& h) {
  // Reads the version back from what the download left on disk, with 0.1.6 as the running version.
  const Restored restored = restore_updates_folder(h.dir.path() / "updates", "0.1.6");
  ASSERT_TRUE(restored.ready);
  UpdateStatus initial;
  initial.current = "0.1.6";
  initial.phase = UpdatePhase::ready;
  initial.version = restored.ready->version;
  // The new object knows the version and its phase but not the feed's entry, so the signature has
  // to come from the feed again.
  h.ctx->updates = std::make_shared<Updates>(h.dir.path() / "updates", initial, nullptr);
}

TEST(UpdateInstall, APackageItWouldRefuseIsRefusedBeforeAnythingStops) {
  const fsys::path artifact = "updates/0.2.0/artifact";
  struct Case {
    std::string what;
    // Runs once the version is downloaded and ready, and damages one thing that the install relies
    // on.
    std::function<void(Installing&)> spoil;
    std::string code;
  };
  const std::vector<Case> cases{
      {"the artifact gone", [&](Installing& h) { fsys::remove(h.dir.path() / artifact); }, "updatePackageUnreadable"},
      {"ready.json unreadable", [](Installing& h) { test::put(h.dir.path() / "updates/0.2.0/ready.json", "{"); },
       "updatePackageUnreadable"},
      // Same length, other bytes: a size check alone would take it.
      {"the artifact changed",
       [&](Installing& h) {
         std::string bytes = test::get(h.dir.path() / artifact);
         // Flipping one bit always gives another byte, such as 0x61 to 0x41, whatever the archive
         // holds there.
         bytes[bytes.size() / 2] ^= 0x20;
         test::put(h.dir.path() / artifact, bytes);
       },
       "checksumMismatch"},
      // The feed now signs the same version with another key.
      {"a signature that doesn't verify",
       [](Installing& h) {
         // Has to come first: with the offer still in memory, the install would have the good
         // signature from the download and not ask the feed.
         forget_the_offer(h);
         test::Minisign stranger{h.dir.path() / "stranger"};
         ASSERT_TRUE(stranger.ok());
         const std::string sig = h.publish("q-0.2.0", package("0.2.0"), stranger);
         h.set_feed(R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":")" + h.feed.url("q-0.2.0") +
                    R"(","signature":")" + sig + R"("}}})");
       },
       "updateSignatureRefused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installing h;
    ASSERT_TRUE(h.feed.ready());
    h.offer_and_download("0.2.0");
    c.spoil(h);
    EXPECT_EQ(h.run(install_update(h.ctx)).code, c.code);
    // Nothing stopped, the app is as it was and the version still ready.
    EXPECT_EQ(h.shutdowns, 0);
    EXPECT_EQ(h.restarts, 0);
    EXPECT_EQ(h.ctx->updates->snapshot().phase, UpdatePhase::ready);
    // No install is on record, so a later start has nothing to confirm or undo.
    EXPECT_FALSE(fsys::exists(h.dir.path() / "updates/pending.json"));
    EXPECT_EQ(started_version(h.app / "quorlin"), "0.1.6");
    // Not even the plan's first step ran, unlike with a package that fails while it is being
    // unpacked.
    EXPECT_FALSE(fsys::exists(h.app / "versions"));
  }
}

TEST(UpdateInstall, AFolderThatCantBeWrittenChangesNothing) {
  Installing h;
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  ASSERT_TRUE(h.feed.ready());
  const std::string bytes = package("0.2.0");
  // The folder can still be listed and entered, but no entry can be added, renamed or removed in
  // it.
  fsys::permissions(h.app, fsys::perms::owner_read | fsys::perms::owner_exec);
  FeedUpdate update;
  update.version = "0.2.0";
  update.signature = h.publish("again", bytes, h.key);
  // Called directly, without a feed or a download, so that the folder is the one thing wrong:
  // size, digest and signature all match the bytes.
  Result<CheckedPackage> checked = h.ctx->shell->check_package(update, bytes, bytes.size(), sha256_hex(bytes));
  // Put back before the first assertion, which may leave the test, so that the temporary folder
  // can be deleted.
  fsys::permissions(h.app, fsys::perms::owner_all);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(Problem::from_error(checked.error()),
            Problem("updateFolderNotWritable")
                .with_str_param("folder", h.app.string())
                .with_detail("the update can't be installed: the folder " + h.app.string() +
                             " can't be written (is Quorlin installed by a system package? Update it with that "
                             "package manager)"));
  EXPECT_EQ(started_version(h.app / "quorlin"), "0.1.6");
}

TEST(UpdateInstall, RestoredVersionNoLongerOffered) {
  Installing h;
  ASSERT_TRUE(h.feed.ready());
  h.offer_and_download("0.2.0");
  forget_the_offer(h);
  // The feed names the running version and no download, so it no longer offers 0.2.0.
  h.set_feed(R"({"version":"0.1.6","platforms":{}})");
  EXPECT_EQ(h.run(install_update(h.ctx)).code, "updateWithdrawn");
  // A withdrawn version is forgotten with its folder, and a second install finds nothing ready.
  EXPECT_EQ(h.ctx->updates->snapshot().phase, UpdatePhase::idle);
  EXPECT_FALSE(fsys::exists(h.dir.path() / "updates/0.2.0"));
  EXPECT_EQ(h.shutdowns, 0);
  EXPECT_EQ(h.run(install_update(h.ctx)).code, "updateNotReady");
}

TEST(UpdateInstall, RestoredVersionSupersededOrUnconfirmed) {
  Installing h;
  ASSERT_TRUE(h.feed.ready());
  h.offer_and_download("0.2.0");
  forget_the_offer(h);
  // The feed can't be read: the install can't confirm the offer, and says why.
  h.set_feed("<html>");
  EXPECT_EQ(h.run(install_update(h.ctx)).code, "updateFeedUnreadable");
  // A feed that can't be read proves nothing about the offer, so the download is kept for another
  // try, unlike with a withdrawn version.
  EXPECT_EQ(h.ctx->updates->snapshot().phase, UpdatePhase::ready);
  // A newer version is named.
  h.set_feed(R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://u.example/q","signature":"s"}}})");
  // The entry has both "url" and "signature", without which it wouldn't count as an offer for this
  // platform.
  EXPECT_EQ(h.run(install_update(h.ctx)), superseded_problem("0.3.0"));
  EXPECT_EQ(h.shutdowns, 0);
}

TEST(UpdateInstall, RestartRunsTheLaunchPathWithTheSameArguments) {
  test::TempDir dir;
  const fsys::path launch = dir.path() / "prog";
  test::put(launch, "#!/bin/sh\necho \"$1 $2\" > \"$1\"\n");
  fsys::permissions(launch, fsys::perms::owner_all);
  const fsys::path out = dir.path() / "out";
  // The running file lies in a version folder and doesn't exist; only a restart through the launch
  // path can work.
  LinuxUpdater shell(
      std::nullopt, "0.1.6",
      RunningProgram{launch, dir.path() / "versions/0.1.5/prog", {}, {launch.string(), out.string(), "again"}});
  const pid_t child = ::fork();
  // A restart that works replaces the child with the script and never returns; 99 marks one that
  // did.
  if (child == 0) {
    (void)shell.restart();
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The first argument is the launch path itself, so the script sees the output path as $1 and
  // "again" as $2.
  EXPECT_EQ(test::get(out), out.string() + " again\n");
}

TEST(UpdateStartup, DailyChecksOnlyWithAutomaticUpdates) {
  for (const bool automatic : {false, true}) {
    Harness h;
    ASSERT_TRUE(h.feed.ready());
    h.set_feed(R"({"version":"0.1.6"})");
    h.ctx->prefs = [automatic] { return UpdaterPrefs{"install-id", automatic}; };
    std::vector<std::chrono::seconds> waits;
    // The startup task loops without end; throwing this from the fourth sleep is the test's way
    // out.
    struct Stop {};
    h.ctx->sleep = [&waits](std::chrono::seconds s) -> async::Task<void> {
      waits.push_back(s);
      if (waits.size() == 4) throw Stop{};
      co_return;
    };
    EXPECT_THROW(h.run(update_startup_task(h.ctx, std::nullopt)), Stop);
    // A day plus one minute for each step of the rollout bucket, which spreads the installations'
    // checks. The bucket is at most 255 × 100 div 256 = 99, so the extra is at most 99 minutes.
    const std::chrono::seconds day(86'400 + rollout_bucket("install-id") * 60);
    // The waits are the same with automatic updates off; what differs is whether a check ran
    // between them.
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
  // Searched for within the text, as other log lines may go to stderr too.
  EXPECT_NE(text.find("[self-update] nothing to install"), std::string::npos) << text;
}

}  // namespace
}  // namespace zqv::update::testing
