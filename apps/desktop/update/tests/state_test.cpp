/*
 * Drives the `Updates` state machine by hand, with the tests reporting check and download results
 * that a running task would otherwise deliver. `Harness` gives each test its own temporary folder
 * and records every status sent to the callback, so a test can compare the returned status, the
 * number of events and the files on disk. Order matters: a download needs an offer before it, and
 * an install needs a finished download. The last two tests cover the progress throttle and the
 * exact JSON text of a status.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "apps/desktop/update/records.hpp"
#include "apps/desktop/update/state.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::update {
namespace {

namespace fsys = std::filesystem;

// The member order matters: `updates` takes its folder from `dir` and reports into `events`, so
// both have to exist before it. Its callback holds `this`, so a copy of a Harness would still
// report into the original.
struct Harness {
  test::TempDir dir;
  std::vector<UpdateStatus> events;
  Updates updates{dir.path() / "updates", initial(), [this](const UpdateStatus& s) { events.push_back(s); }};

  // Runs while `updates` is being built, so of the members it may read only those declared before
  // it.
  UpdateStatus initial() {
    UpdateStatus s;
    s.configured = true;
    s.current = "0.1.6";
    s.details.cache_dir = (dir.path() / "updates").string();
    return s;
  }
  fsys::path folder(const char* v) { return dir.path() / "updates" / v; }
  // Puts a folder with a file in it on disk, so that its absence later proves a removal, and one
  // that copes with a folder that isn't empty.
  void make_folder(const char* v) {
    fsys::create_directories(folder(v));
    test::put(folder(v) / "artifact", "bytes");
  }
  // The size 5 and the default digest "aa" are the values `to_ready` reports as received, so the
  // file agrees with its offer. The default address is https because `begin_download` refuses
  // plain http to another machine.
  Updates::Offered offer(const char* version, std::optional<std::string> sha = "aa",
                         std::string url = "https://u.example/a") {
    auto update = std::make_shared<FeedUpdate>();
    update->version = version;
    update->download_url = std::move(url);
    return Updates::Offered{
        "2026-01-01T00:00:00+00:00", 0.5, 7, update, version, "notes", std::nullopt, 5, std::move(sha), false};
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test then runs on
  // with a status that isn't ready.
  void to_ready(const char* version) {
    updates.check_offered(offer(version));
    auto begun = updates.begin_download([] {});
    ASSERT_TRUE(begun.job);
    updates.download_done(5, "aa");
  }
};

TEST(UpdateState, EveryOperationSendsOneEventAndChecksExcludeEachOther) {
  Harness h;
  auto first = h.updates.begin_check();
  EXPECT_TRUE(first.started);
  auto second = h.updates.begin_check();  // a check already runs
  EXPECT_FALSE(second.started);
  // The refused check reports as well: two calls, two events. `check_failed` makes the third and
  // `acknowledge` the fourth.
  EXPECT_EQ(h.events.size(), 2u);
  const Problem unreachable = Problem("endpointUnreachable").with_str_param("url", "https://u.example/feed.json");
  h.updates.check_failed("t1", unreachable);
  EXPECT_EQ(h.events.back().details.last_error, unreachable);
  EXPECT_FALSE(h.events.back().checking);
  h.updates.acknowledge();  // nothing to acknowledge: still one event
  EXPECT_EQ(h.events.size(), 4u);
  h.updates.cancel();  // nothing to cancel, and no event
  EXPECT_EQ(h.events.size(), 4u);
  // An event carries the whole status, not a change to it, so the latest one equals the snapshot.
  EXPECT_EQ(h.updates.snapshot(), h.events.back());
  // A withheld check keeps the last error; a check finding nothing clears it.
  h.updates.begin_check();
  h.updates.check_withheld("t2", 0.25, 7);
  EXPECT_EQ(h.events.back().details.last_error, unreachable);
  EXPECT_EQ(h.events.back().details.rollout, 0.25);
  h.updates.begin_check();
  h.updates.check_none("t3", 7);
  EXPECT_FALSE(h.events.back().details.last_error);
  EXPECT_EQ(h.events.back().details.rollout, 0.25);  // kept
}

TEST(UpdateState, OffersAcrossPhases) {
  Harness h;
  h.to_ready("0.2.0");
  h.make_folder("0.2.0");
  // The same version again: still ready, the received file's size and digest stay.
  auto again = h.offer("0.2.0", "ffff");
  again.notes = "new notes";
  again.size = 999;
  UpdateStatus s = h.updates.check_offered(again);
  EXPECT_EQ(s.phase, UpdatePhase::ready);
  EXPECT_EQ(s.size, 5u);
  EXPECT_EQ(s.details.sha256, "aa");
  EXPECT_EQ(s.notes, "new notes");
  // Another version: the ready one's folder goes.
  s = h.updates.check_offered(h.offer("0.3.0"));
  EXPECT_EQ(s.phase, UpdatePhase::available);
  EXPECT_FALSE(fsys::exists(h.folder("0.2.0")));
  // A partly downloaded version superseded by a newer offer goes too.
  h.make_folder("0.3.0");
  s = h.updates.check_offered(h.offer("0.4.0"));
  EXPECT_FALSE(fsys::exists(h.folder("0.3.0")));
  // A re-offer of the same version with another digest drops the stale file.
  h.make_folder("0.4.0");
  // The phase decides what a new digest means. In `ready` above, "ffff" was ignored because a file
  // had already been received; here in `available`, "bbbb" replaces "aa" and the file on disk no
  // longer fits the offer.
  s = h.updates.check_offered(h.offer("0.4.0", "bbbb"));
  EXPECT_FALSE(fsys::exists(h.folder("0.4.0")));
  EXPECT_EQ(s.details.sha256, "bbbb");
  // While downloading only the check's own fields change.
  auto begun = h.updates.begin_download([] {});
  ASSERT_TRUE(begun.job);
  // The running job belongs to 0.4.0, so the offer of 0.5.0 must not replace the version under it.
  s = h.updates.check_offered(h.offer("0.5.0"));
  EXPECT_EQ(s.phase, UpdatePhase::downloading);
  EXPECT_EQ(s.version, "0.4.0");
}

TEST(UpdateState, DownloadRefusalsCancelAndStops) {
  Harness h;
  EXPECT_FALSE(h.updates.begin_download([] {}).job);  // idle: nothing, one event
  EXPECT_EQ(h.events.size(), 1u);
  // The offer itself is accepted with a plain http address. The refusal comes when the download
  // begins, and it leaves the phase at `available` with the error set.
  h.updates.check_offered(h.offer("0.2.0", "aa", "http://updates.example/a"));
  auto refused = h.updates.begin_download([] {});
  EXPECT_EQ(refused.refusal, "the update is not offered over a secure connection");
  EXPECT_EQ(refused.status.phase, UpdatePhase::available);
  EXPECT_EQ(refused.status.error,
            Problem("updateDownloadInsecure").with_detail("the update is not offered over a secure connection"));

  // The scheme is the same, but the host is the local machine, so the download may start. Starting
  // it also clears the error of the refused attempt.
  h.updates.check_offered(h.offer("0.2.0", "aa", "http://127.0.0.1:9/a"));
  bool cancelled = false;
  auto begun = h.updates.begin_download([&] { cancelled = true; });
  ASSERT_TRUE(begun.job);
  EXPECT_FALSE(begun.status.error);
  EXPECT_EQ(begun.status.progress, (UpdateProgress{0, 5, false}));
  // Discard while downloading only cancels, without an event of its own.
  const std::size_t before = h.events.size();
  // The phase stays `downloading` until the job itself reports that it stopped. Discard only asks
  // for that, through the callback given to `begin_download`.
  EXPECT_EQ(h.updates.discard().phase, UpdatePhase::downloading);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(h.events.size(), before);
  // With true as the first argument the stop counts as the user's wish and the problem passed
  // along is dropped. With false, as below, it is kept as the status error.
  UpdateStatus s = h.updates.download_stopped(true, Problem("cancelled"));
  EXPECT_EQ(s.phase, UpdatePhase::available);
  EXPECT_FALSE(s.error);
  h.updates.begin_download([] {});
  s = h.updates.download_stopped(false, Problem("checksumMismatch"));
  EXPECT_EQ(s.error, Problem("checksumMismatch"));
  // The error outlives clearing the offer.
  h.updates.begin_check();
  s = h.updates.check_none("t", 1);
  EXPECT_EQ(s.phase, UpdatePhase::idle);
  EXPECT_EQ(s.error, Problem("checksumMismatch"));
}

TEST(UpdateState, InstallHandoffAndDiscard) {
  Harness h;
  // Nothing is ready yet, so there is a status but no handoff.
  EXPECT_FALSE(h.updates.begin_install().second);
  h.to_ready("0.2.0");
  auto [status, handoff] = h.updates.begin_install();
  ASSERT_TRUE(handoff);
  EXPECT_EQ(status.phase, UpdatePhase::installing);
  EXPECT_EQ(handoff->version, "0.2.0");
  EXPECT_TRUE(handoff->offer);
  // A failed install falls back to `ready`, so it can be tried again without another download.
  EXPECT_EQ(h.updates.install_failed().phase, UpdatePhase::ready);
  h.make_folder("0.2.0");
  // A file beside the version folder shows that discard removes the whole updates folder and not
  // just the one version.
  test::put(h.dir.path() / "updates" / "pending.json", "{}");
  UpdateStatus s = h.updates.discard();
  EXPECT_EQ(s.phase, UpdatePhase::idle);
  EXPECT_FALSE(s.version);
  EXPECT_FALSE(fsys::exists(h.dir.path() / "updates"));
  EXPECT_EQ(h.updates.discard().phase, UpdatePhase::idle);  // an absent folder is no error
}

TEST(UpdateState, ProgressThrottle) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  ProgressThrottle throttle(t0);
  EXPECT_TRUE(throttle.due(false, t0));  // the first report goes out at once
  EXPECT_FALSE(throttle.due(false, t0 + milliseconds(249)));
  // A forced report goes out early and restarts the 250 ms wait: 249 + 250 = 499, so 498 is still
  // too soon and 499 is due. The tests pass the time in, so none of this needs to sleep.
  EXPECT_TRUE(throttle.due(true, t0 + milliseconds(249)));
  EXPECT_FALSE(throttle.due(false, t0 + milliseconds(498)));
  EXPECT_TRUE(throttle.due(false, t0 + milliseconds(499)));

  Harness h;
  ProgressThrottle fresh;
  report_update_progress(h.updates, fresh, 1, 0, false);  // total 0: always forced
  report_update_progress(h.updates, fresh, 2, 0, false);
  // No time is passed here, so this report is held back because it follows the second within 250
  // ms. That leaves two events.
  report_update_progress(h.updates, fresh, 3, 10, false);  // throttled
  EXPECT_EQ(h.events.size(), 2u);
}

TEST(UpdateStatusJson, EveryKeyInOrderWithNulls) {
  UpdateStatus s;
  s.current = "0.1.6";
  s.details.cache_dir = "/d/updates";
  s.details.rollout = 1.0;
  s.details.bucket = 0;
  // The text is compared whole, so key order counts. Empty values are written as null and not left
  // out, a share of 1.0 keeps its decimal, and bucket 0 stays a number.
  EXPECT_EQ(update_status_to_json(s),
            R"({"configured":false,"phase":"idle","checking":false,"current":"0.1.6","version":null,"notes":null,)"
            R"("date":null,"size":null,"progress":null,"mandatory":false,"error":null,"outcome":null,)"
            R"("details":{"sha256":null,"cacheDir":"/d/updates","feed":null,"rollout":1.0,"bucket":0,)"
            R"("lastChecked":null,"lastError":null}})");
  s.progress = UpdateProgress{1, 2, true};
  s.outcome = UpdateOutcome{UpdateOutcomeKind::failed, "0.2.0", std::nullopt};
  // JSON has no way to write NaN, so the share must come out as null.
  s.details.rollout = std::numeric_limits<double>::quiet_NaN();
  const std::string text = update_status_to_json(s);
  EXPECT_NE(text.find(R"("progress":{"done":1,"total":2,"verifying":true})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("outcome":{"kind":"failed","version":"0.2.0","notes":null})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("rollout":null)"), std::string::npos) << text;
}

}  // namespace
}  // namespace zqv::update
