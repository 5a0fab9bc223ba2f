/*
 * Coroutines that carry an update from the feed check through the download to the install,
 * recording each stage in the `Updates` object that the context shares. A check stores an offer, a
 * download starts from the job made of it, and a finished download leaves the package and its
 * ready record in the version's folder. The install reads both back from disk, checks them against
 * the offer, and only then stops the services and replaces the app. The self-update pass and the
 * startup loop run these same steps in the same order.
 */
#include "apps/desktop/update/io/service.hpp"

#include <cstdio>
#include <system_error>

#include "apps/desktop/update/problems.hpp"
#include "apps/desktop/update/records.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/minisign.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/fs/paths.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-records/state/download.hpp"
#include "zqv-runtime/download/downloader.hpp"

// GCC 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::update {
namespace {

// Both ways of fetching return this text for a cancelled download. `download_update` doesn't
// compare it: it asks the cancel token whether the stop was a cancel.
constexpr std::string_view kCancelled = "cancelled";

// Empty when the hook isn't set or gives no preferences. The startup loop then uses an offset of
// 0, and the feed's rollout test runs without a bucket.
std::optional<std::uint8_t> bucket_of(const UpdaterContext& ctx) {
  if (!ctx.prefs) return std::nullopt;
  const std::optional<UpdaterPrefs> prefs = ctx.prefs();
  if (!prefs) return std::nullopt;
  return rollout_bucket(prefs->install_id);
}

bool auto_update_on(const UpdaterContext& ctx) {
  if (!ctx.prefs) return false;
  const std::optional<UpdaterPrefs> prefs = ctx.prefs();
  return prefs && prefs->auto_update;
}

// Text and newline go out in one fwrite call, so a line written by another thread can't land
// between them.
void line(std::string_view text) {
  const std::string whole = std::string(text) + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

// What the ready record needs from either way of fetching: the ranged way hands back the feed's
// own values, the whole-file way measures the bytes it received.
struct Fetched {
  std::uint64_t size = 0;
  std::string sha256;
};

// A file of the updates folder that couldn't be written, as the downloader words one.
Problem file_problem(const Error& error) {
  return runtime::download_failure_problem(runtime::FileFailure{error.full_text()});
}

Result<void> write_artifact(const std::filesystem::path& artifact, std::string_view data) {
  ZQV_TRY(fs::File file, fs::open_file(artifact, fs::Open::create_or_replace));
  ZQV_CHECK(file.write_all(data));
  // The result of close is passed on because a file system may report a failed write only then.
  return file.close();
}

// A downloaded version as the download left it: its record and its package.
struct Package {
  Ready ready;
  std::string bytes;
};
// Nothing is compared here: the record's size and digest travel with the bytes, and
// `check_package` judges them together. An empty `folder` means the version text gave no folder
// name.
Result<Package> read_package(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return fail("the ready version isn't a valid version");
  ZQV_TRY(std::string record, fs::read_file(*folder / kReadyFile));
  ZQV_TRY(Ready ready, parse_ready_file(record));
  ZQV_TRY(std::string bytes, fs::read_file(*folder / kArtifactFile));
  return Package{std::move(ready), std::move(bytes)};
}

// The ranged way: resumable chunks into "artifact", its SHA-256 checked by
// the downloader, then its signature here before anything calls it ready.
async::Task<Result<Fetched>> fetch_ranged(std::shared_ptr<UpdaterContext> ctx, const Updates::Job& job,
                                          const std::filesystem::path& artifact, async::CancelToken cancel) {
  http::ClientOptions options;
  options.user_agent = user_agent_for(ctx->shell->running_version());
  Result<http::Client> client = http::Client::create(options);
  if (!client) co_return fail(client.error().message());
  // `download_update` comes here only when the job has both size and digest, which is what makes
  // these dereferences valid.
  runtime::DownloadJob download_job(job.offer->download_url, *job.size, *job.sha256, artifact);
  auto throttle = std::make_shared<ProgressThrottle>();
  runtime::download::ProgressSink sink = [updates = ctx->updates, throttle](const runtime::Progress& p) {
    report_update_progress(*updates, *throttle, p.done, p.total, p.phase == runtime::Phase::verifying);
  };
  // The signature's prehash is taken alongside the downloader's SHA-256, in
  // the same reading of the file.
  auto prehash = std::make_shared<crypto::minisign::Blake2b512>();
  runtime::download::DownloadContext context{*client, *ctx->blocking};
  // The first hook puts a fresh hash in place, so a reading that starts over doesn't carry bytes
  // of an earlier one; the second adds each piece. Both hold the same shared hash, which is
  // finished below once the download has ended.
  context.also_digest = {[prehash] { *prehash = crypto::minisign::Blake2b512(); },
                         [prehash](std::string_view piece) { prehash->update(piece); }};
  std::optional<runtime::DownloadFailure> failure =
      co_await runtime::download::download_file(context, download_job, cancel, sink);
  if (failure) {
    if (std::holds_alternative<runtime::DownloadCancelled>(*failure)) co_return fail(std::string(kCancelled));
    co_return fail(runtime::download::download_error_into_error(*failure));
  }
  const std::optional<std::string> digest = prehash->finish();
  Result<void> verified = digest ? ctx->shell->verify_prehash(*job.offer, *digest)
                                 : Result<void>(fail("the update file couldn't be hashed"));
  // A refused file is deleted so that no later try starts from it. A failed delete is ignored, and
  // the caller still gets the signature's error.
  if (!verified) {
    std::error_code ec;
    std::filesystem::remove(artifact, ec);
    co_return fail(verified.error());
  }
  // The feed's size and digest can be returned as they are, since the downloader has held the file
  // against them.
  co_return Fetched{*job.size, *job.sha256};
}

// The whole-file way: the shell's download checks the signature; the digest
// is computed here.
async::Task<Result<Fetched>> fetch_whole(std::shared_ptr<UpdaterContext> ctx, const Updates::Job& job,
                                         const std::filesystem::path& artifact, async::CancelToken cancel) {
  auto throttle = std::make_shared<ProgressThrottle>();
  auto count = std::make_shared<std::uint64_t>(0);
  // Adds up the pieces, since the hook is told lengths and not positions. With a total of 1000,
  // pieces of 600 and 400 bring the count to 600 and then 1000, and the second is passed to the
  // throttle as the last. With a total of 0 no length was announced, so no piece counts as the
  // last.
  LinuxUpdater::ChunkHook hook = [updates = ctx->updates, throttle, count](std::uint64_t piece, std::uint64_t total) {
    *count += piece;
    if (throttle->due(total > 0 && *count >= total)) updates->set_progress(*count, total, false);
  };
  ZQV_CO_TRY(std::optional<std::string> bytes, co_await ctx->shell->download(*ctx->client, *job.offer, hook, cancel));
  if (!bytes) co_return fail(std::string(kCancelled));
  // The closure owns the path and the bytes because it runs on the blocking pool, away from this
  // coroutine's thread.
  auto write = [artifact, data = std::move(*bytes)]() -> Result<Fetched> {
    std::error_code ec;
    std::filesystem::create_directories(artifact.parent_path(), ec);
    if (ec)
      return fail(file_problem(fs::os_error("create the folder", artifact.parent_path(), ec.value())).into_error());
    // A disk too full to take the file is said as such, not as a failed write.
    if (const Result<std::uint64_t> free = fs::free_space(artifact.parent_path()); free && *free < data.size())
      return fail(runtime::download_failure_problem(runtime::NotEnoughDiskSpace{data.size(), *free}).into_error());
    Result<void> written = write_artifact(artifact, data);
    if (!written) return fail(file_problem(written.error()).into_error());
    return Fetched{data.size(), crypto::hex_encode(crypto::digest_bytes(crypto::sha256(data)))};
  };
  co_return co_await async::run_blocking(*ctx->blocking, std::move(write));
}

}  // namespace

// Once `begin_check` has started, each way out passes through one of the `check_` calls of
// `Updates`, which record how the check ended. A return added in between has to do so too, or the
// state stays in the middle of a check.
async::Task<Result<UpdateStatus>> check_for_update(std::shared_ptr<UpdaterContext> ctx, bool asked) {
  Updates& updates = *ctx->updates;
  if (!ctx->shell->configured()) co_return updates.snapshot();
  if (!updates.begin_check().started) co_return updates.snapshot();
  FeedCheck found = co_await ctx->shell->check(*ctx->client);
  const std::string last_checked = rfc3339_utc(ctx->now());
  const std::optional<std::uint8_t> bucket = bucket_of(*ctx);
  switch (found.kind) {
    case FeedCheck::Kind::none:
    case FeedCheck::Kind::no_platform: co_return updates.check_none(last_checked, bucket);
    // The failure is recorded either way, but only an asked check returns it as an error. A
    // background check gets the state instead.
    case FeedCheck::Kind::error:
      updates.check_failed(last_checked, found.error);
      if (asked) co_return fail(found.error.into_error());
      co_return updates.snapshot();
    case FeedCheck::Kind::update: break;
  }
  const FeedUpdate& update = *found.update;
  const FeedDocument& feed = update.feed;
  if (feed_withholds(feed, bucket, asked)) co_return updates.check_withheld(last_checked, feed.rollout, bucket);
  // Without a matching entry, size and digest stay empty, and the later download takes the
  // whole-file way.
  const std::optional<FeedEntry> entry = feed_entry_for_url(feed, update.download_url);
  Updates::Offered offered;
  offered.last_checked = last_checked;
  offered.rollout = feed.rollout;
  offered.bucket = bucket;
  offered.version = update.version;
  offered.notes = update.notes;
  if (update.pub_date) offered.date = feed_date_text(*update.pub_date);
  if (entry) {
    offered.size = entry->size;
    offered.sha256 = entry->sha256;
  }
  offered.mandatory = min_version_requires(feed, ctx->shell->running_version());
  // This move has to stay last: `update` and `feed` refer into `found.update`, so the fields above
  // must be read before it is emptied.
  offered.offer = std::make_shared<const FeedUpdate>(std::move(*found.update));
  co_return updates.check_offered(std::move(offered));
}

async::Task<Result<UpdateStatus>> download_update(std::shared_ptr<UpdaterContext> ctx) {
  Updates& updates = *ctx->updates;
  // Shared, because the callback handed to `Updates` may be kept longer than this coroutine runs.
  auto cancel = std::make_shared<async::CancelSource>();
  Updates::BeginDownload begun = updates.begin_download([cancel] { cancel->cancel(); });
  if (begun.refusal) co_return fail(*begun.refusal);
  if (!begun.job) co_return updates.snapshot();
  const Updates::Job job = std::move(*begun.job);

  const std::optional<std::filesystem::path> folder = version_folder(updates.folder(), job.version);
  // Starts out as the failure for a version that gives no folder, so that case skips both fetches
  // and ends in the same failure branch as a broken download.
  Result<Fetched> fetched = fail("the offered version isn't a valid version: " + job.version);
  if (folder) {
    const std::filesystem::path artifact = *folder / kArtifactFile;
    // Two statements: GCC 12 mishandles co_await in both arms of a conditional.
    if (job.sha256 && job.size) {
      fetched = co_await fetch_ranged(ctx, job, artifact, cancel->token());
    } else {
      fetched = co_await fetch_whole(ctx, job, artifact, cancel->token());
    }
  }
  // The record is written only after the artifact is complete and checked.
  // `restore_updates_folder` reads a folder with a record as a finished download and one without
  // as a download to resume, so the reverse order could pass off a partial file as finished.
  if (fetched) {
    Result<void> recorded = write_ready_file(
        *folder / kReadyFile, Ready{job.version, fetched->size, fetched->sha256, job.notes, job.date, job.mandatory});
    if (!recorded) fetched = fail(file_problem(recorded.error()).into_error());
  }
  // The token decides what is recorded: an error that comes up after a cancel also counts as
  // cancelled.
  if (!fetched) {
    updates.download_stopped(cancel->token().is_cancelled(), step_problem(UpdateStep::download, fetched.error()));
    co_return fail(fetched.error());
  }
  // The state changes before the hook runs, so whoever is notified already finds the download
  // done.
  UpdateStatus done = updates.download_done(fetched->size, fetched->sha256);
  if (ctx->notify_ready) ctx->notify_ready(job.version);
  co_return done;
}

async::Task<Result<UpdateStatus>> check_then_download(std::shared_ptr<UpdaterContext> ctx, bool asked) {
  ZQV_CO_TRY(UpdateStatus checked, co_await check_for_update(ctx, asked));
  // The download's result is dropped because the snapshot below is what the caller gets. An asked
  // check that failed has already returned its error above.
  if (auto_update_on(*ctx) && checked.phase == UpdatePhase::available) (void)co_await download_update(ctx);
  co_return ctx->updates->snapshot();
}

// Each refusal after `begin_install` calls `install_failed` before returning, up to the shutdown;
// from there on the way leads to the restart.
async::Task<Problem> install_update(std::shared_ptr<UpdaterContext> ctx) {
  Updates& updates = *ctx->updates;
  std::optional<Updates::Handoff> handoff = updates.begin_install().second;
  if (!handoff) co_return not_ready_problem();
  Offer offer = handoff->offer;
  // Without an offer in the handoff the feed is asked again, because the package's signature is
  // checked against the offer. The answer must still name the version on disk: with 1.4.0
  // downloaded and 1.5.0 in the feed, the 1.4.0 offer is cleared and a new check is spawned, so
  // the refusal returns without waiting for it.
  if (!offer) {
    FeedCheck found = co_await ctx->shell->check(*ctx->client);
    if (found.kind == FeedCheck::Kind::error) {
      updates.install_failed();
      co_return found.error;
    }
    if (found.kind != FeedCheck::Kind::update) {
      updates.install_failed();
      updates.clear_offer(updates.folder());
      co_return withdrawn_problem();
    }
    if (found.update->version != handoff->version) {
      updates.install_failed();
      updates.clear_offer(updates.folder());
      async::spawn(
          ctx->executor,
          // The context is the coroutine's parameter, kept in its frame.
          [](std::shared_ptr<UpdaterContext> c) -> async::Task<void> {
            (void)co_await check_then_download(c, true);
          }(ctx),
          async::TaskLabel{"[update] ", "check after a newer version came out"});
      co_return superseded_problem(found.update->version);
    }
    offer = std::make_shared<const FeedUpdate>(std::move(*found.update));
  }

  // The package is read and checked while the app still runs: a refusal
  // leaves everything as it was, and the version ready.
  const std::optional<std::filesystem::path> folder = version_folder(updates.folder(), handoff->version);
  auto prepare = [folder, shell = ctx->shell, offer]() -> Result<CheckedPackage> {
    Result<Package> package = read_package(folder);
    if (!package) return fail(package_unreadable_problem(package.error()).into_error());
    return shell->check_package(*offer, std::move(package->bytes), package->ready.size, package->ready.sha256);
  };
  Result<CheckedPackage> checked = co_await async::run_blocking(*ctx->blocking, std::move(prepare));
  if (!checked) {
    updates.install_failed();
    co_return step_problem(UpdateStep::install, checked.error());
  }
  // Written before anything is changed, so the next start can tell how the install ended. For an
  // install from 1.4.0 to 1.5.0, a start as 1.5.0 reports it updated and a start as 1.4.0 reports
  // it failed.
  Result<void> marked = write_pending_file(updates.folder() / kPendingFile,
                                           Pending{ctx->shell->running_version(), handoff->version, handoff->notes});
  if (!marked) {
    updates.install_failed();
    co_return file_problem(marked.error());
  }
  // From here the services are down, so a failed install is only logged and the restart still
  // follows. It brings the app back, and the pending record tells the new process about the
  // failure.
  if (ctx->shutdown) co_await ctx->shutdown();
  auto install = [shell = ctx->shell, package = std::move(*checked)] { return shell->install(package); };
  if (Result<void> installed = co_await async::run_blocking(*ctx->blocking, std::move(install)); !installed)
    line("[update] install failed: " + installed.error().message());
  if (ctx->restart) ctx->restart();
  // Reached only when no restart hook is set or the hook came back.
  co_return step_problem(UpdateStep::install, Error("the app couldn't restart"));
}

async::Task<void> run_self_update(std::shared_ptr<UpdaterContext> ctx, bool force) {
  Result<UpdateStatus> checked = co_await check_for_update(ctx, force);
  if (!checked) {
    line("[self-update] check failed: " + checked.error().message());
    co_return;
  }
  // When `force` is false, a failed check comes back as a snapshot, so it arrives at this test and
  // not in the branch above.
  if (checked->phase != UpdatePhase::available) {
    line("[self-update] nothing to install");
    co_return;
  }
  line("[self-update] " + ctx->shell->running_version() + " -> " + checked->version.value_or("") + ": downloading");
  if (Result<UpdateStatus> downloaded = co_await download_update(ctx); !downloaded) {
    line("[self-update] download failed: " + downloaded.error().message());
    co_return;
  }
  const Problem refused = co_await install_update(ctx);
  line("[self-update] install failed: " + refused.text());
}

async::Task<void> update_startup_task(std::shared_ptr<UpdaterContext> ctx, std::optional<std::string> self_update) {
  if (self_update) co_await run_self_update(ctx, *self_update == "force");
  const std::optional<std::uint8_t> bucket = bucket_of(*ctx);
  // Shifts each installation by its bucket in minutes, which spreads the daily requests. Bucket 37
  // gives 2220 s, so its rounds are 30 + 86400 + 2220 = 88650 s apart, plus the time the work
  // takes.
  const std::chrono::seconds offset(bucket ? *bucket * 60 : 0);
  for (;;) {
    co_await ctx->sleep(std::chrono::seconds(30));
    // Preferences are read anew each round, so switching automatic updates on or off takes effect
    // at the next round without a restart.
    if (auto_update_on(*ctx) && ctx->shell->configured()) (void)co_await check_then_download(ctx, false);
    co_await ctx->sleep(std::chrono::seconds(86'400) + offset);
  }
}

}  // namespace zqv::update
