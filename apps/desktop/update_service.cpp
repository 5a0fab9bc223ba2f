/*
 * Connects the updater to the desktop app. `setup_updates` builds the first status from the
 * configuration, the preferences and the updates folder, fills one shared `UpdaterContext`, then
 * registers the commands and spawns the start-up task, which all work on that context. A status
 * change travels from `Updates` through one callback to the window event and the tray line. Many
 * of the lambdas hold the `Desktop` by reference, so it has to outlive the context, the commands
 * and the spawned tasks.
 */
#include "apps/desktop/update_service.hpp"

#include <cstdlib>

#include "apps/desktop/desktop.hpp"
#include "apps/desktop/events.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/i18n.hpp"
#include "apps/desktop/roles/window_module.hpp"
#include "apps/desktop/update/io/service.hpp"
#include "apps/desktop/update/records.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/desktop.hpp"
#include "zqv-shell/window.hpp"

// GCC 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::desktop {
namespace {

using update::UpdaterContext;
using update::UpdateStatus;

std::string running_version() { return std::string(app_version()); }

// The tray shows the update download like a runtime download.
void follow_in_tray(Desktop& d, const UpdateStatus& status) {
  // Stays empty in every phase but `downloading` and is passed on even then, so the tray also
  // hears that a download has ended.
  std::optional<runtime::DownloadStatus> download;
  if (status.phase == update::UpdatePhase::downloading && status.progress) {
    runtime::DownloadStatus line;
    line.model_id = "update";
    line.file = "Quorlin " + status.version.value_or("");
    line.progress.done = status.progress->done;
    line.progress.total = status.progress->total;
    line.progress.phase = status.progress->verifying ? runtime::Phase::verifying : runtime::Phase::downloading;
    download = std::move(line);
  }
  tray_follow_download(d, std::move(download));
}

void notify_ready(Desktop& d, const std::string& version) {
  // The window is looked up inside the posted function, on the app's side. `version` is captured
  // by copy because the caller's string may be gone by the time this runs.
  d.app.post([&d, version] {
    shell::Window* main = d.app.window("main");
    // No notification while the user has the main window in front. A hidden, inactive or absent
    // window gets one.
    if (main && main->is_visible() && main->is_active()) return;
    const std::string lang = d.ui_lang->get();
    (void)shell::notify("Quorlin", translate(lang, "update.native.title"),
                        translate(lang, "update.native.body", {{"version", version}}));
  });
}

const Command<UpdateStatus> kUpdateAcknowledge{"update_acknowledge", dispatch::Mode::at_once};
const Command<void> kUpdateCancel{"update_cancel", dispatch::Mode::at_once};
const Command<UpdateStatus> kUpdateCheck{
    "update_check",
    dispatch::Mode::awaiting,
    {.params = {dispatch::param::boolean("asked").like("false")}, .within = std::chrono::seconds(60)}};
const Command<UpdateStatus> kUpdateDiscard{"update_discard", dispatch::Mode::at_once};
const Command<void> kUpdateDownload{"update_download", dispatch::Mode::at_once};
// Declared as never returning a value: the only reply `install_command` can give is a refusal.
const Command<dispatch::Answer> kUpdateInstall{
    "update_install", dispatch::Mode::awaiting, {.reply = dispatch::returns_never, .within = std::chrono::seconds(60)}};
const Command<UpdateStatus> kUpdateState{"update_state", dispatch::Mode::at_once};

// A check's task: the context is its parameter, kept in its frame.
async::Task<Result<UpdateStatus>> check_command(std::shared_ptr<UpdaterContext> ctx, const dispatch::Call& call) {
  // Read out of `call` before the check is awaited, so the reference isn't used after that
  // suspension.
  Result<bool> asked = call.params.required<bool>("asked");
  if (!asked) co_return fail(std::move(asked).error());
  // A failed check carries its problem, which the page reads.
  Result<UpdateStatus> status = co_await update::check_then_download(ctx, *asked);
  co_return status;
}

async::Task<dispatch::Reply> install_command(std::shared_ptr<UpdaterContext> ctx) {
  // Coming back from here at all means that the install was refused, so the answer is always a
  // failure.
  const Problem refused = co_await update::install_update(ctx);
  co_return fail(refused.into_error());
}

void register_update_commands(Desktop& d, std::shared_ptr<UpdaterContext> ctx) {
  using dispatch::at_once;
  using dispatch::Call;
  CommandGroup r(d.commands, update_command_list());
  r.add(kUpdateState, at_once([ctx](const Call&) -> Result<UpdateStatus> { return ctx->updates->snapshot(); }));
  r.add(kUpdateCheck, dispatch::awaiting([ctx](const Call& call) { return check_command(ctx, call); }));
  // Answers as soon as the task is spawned, so success here means only that the download was asked
  // for. Its result is dropped; the page follows the download through the state events.
  r.add(kUpdateDownload, at_once([&d, ctx](const Call&) -> Result<void> {
          async::spawn(
              d.runtime->executor(),
              // The context is the coroutine's parameter, kept in its frame; a
              // lambda's capture would be gone once the lambda is.
              [](std::shared_ptr<UpdaterContext> c) -> async::Task<void> {
                (void)co_await update::download_update(c);
              }(ctx),
              async::TaskLabel{"[update] ", "download"});
          return {};
        }));
  r.add(kUpdateCancel, at_once([ctx](const Call&) -> Result<void> {
          ctx->updates->cancel();
          return {};
        }));
  r.add(kUpdateDiscard, at_once([ctx](const Call&) -> Result<UpdateStatus> { return ctx->updates->discard(); }));
  r.add(kUpdateAcknowledge,
        at_once([ctx](const Call&) -> Result<UpdateStatus> { return ctx->updates->acknowledge(); }));
  r.add(kUpdateInstall, dispatch::awaiting([ctx](const Call&) { return install_command(ctx); }));
}

}  // namespace

std::span<const CommandDeclaration> update_command_list() {
  // The vector is static because the returned span only points into it and must stay valid after
  // the call.
  static const std::vector<CommandDeclaration> list{
      kUpdateAcknowledge, kUpdateCancel, kUpdateCheck, kUpdateDiscard, kUpdateDownload, kUpdateInstall, kUpdateState,
  };
  return list;
}

Result<std::function<void()>> setup_updates(Desktop& d, std::shared_ptr<Prefs> prefs,
                                            std::function<void()> pause_runtime) {
  ZQV_TRY(const std::filesystem::path data_dir, app_data_dir());
  const std::filesystem::path folder = data_dir / "updates";
  const std::optional<update::UpdaterSection> section = update::build_updater_section();
  const std::string version = running_version();

  UpdateStatus status;
  status.current = version;
  status.configured = update::updater_configured(section);
  status.details.cache_dir = folder.string();
  status.details.feed = update::updater_feed_urls(section, version);
  // Read before `Updates` is built, so its first status already holds what an earlier run left in
  // the folder.
  const update::Restored restored = update::restore_updates_folder(folder, version);
  status.outcome = restored.outcome;
  // Derived from the install id and not drawn at random, so an installation keeps its bucket, and
  // its side of a rollout share, over restarts.
  status.details.bucket = update::rollout_bucket(prefs->get().install_id);
  // An update downloaded in an earlier run starts out in `ready` with its own fields filled in, so
  // it can be shown without asking the feed first.
  if (restored.ready) {
    status.phase = update::UpdatePhase::ready;
    status.version = restored.ready->version;
    status.notes = restored.ready->notes;
    status.date = restored.ready->date;
    status.size = restored.ready->size;
    status.mandatory = restored.ready->mandatory;
    status.details.sha256 = restored.ready->sha256;
  }

  auto ctx = std::make_shared<UpdaterContext>();
  // `status` is moved from here and must not be read afterwards. The callback ignores a failed
  // send, so the tray follows the change even when the window event doesn't get through.
  ctx->updates = std::make_shared<update::Updates>(folder, std::move(status), [&d](const UpdateStatus& s) {
    (void)send_event(d.app, kUpdateStateEvent, s);
    follow_in_tray(d, s);
  });
  ctx->shell = std::make_shared<update::LinuxUpdater>(
      section, version, update::current_program({std::string(kWindowModuleFile), std::string(kDocumentsModuleFile)}));
  http::ClientOptions options;
  options.user_agent = user_agent_for(version);
  options.redirects = http::RedirectPolicy::up_to(5);
  ZQV_TRY(http::Client client, http::Client::create(options));
  ctx->client = std::make_shared<http::Client>(std::move(client));
  ctx->blocking = &d.runtime->blocking_pool();
  ctx->executor = d.runtime->executor();
  // Reads the preferences on each call and keeps no copy, so switching automatic updates on or off
  // counts without a restart.
  ctx->prefs = [prefs] {
    const AppPrefs now = prefs->get();
    return std::optional<update::UpdaterPrefs>(update::UpdaterPrefs{now.install_id, now.auto_update});
  };
  ctx->notify_ready = [&d](const std::string& v) { notify_ready(d, v); };
  // This coroutine may use a capture, unlike the lambda spawned for the download: it is stored in
  // the context and lives as long as the context is held.
  ctx->shutdown = [&d]() -> async::Task<void> {
    // The stops block (the runtime manager waits for its server), so they run
    // on the blocking pool, never on the service thread.
    auto stop = [&d] { d.shutdown.run_once(); };
    co_await async::run_blocking(d.runtime->blocking_pool(), std::move(stop));
  };
  // Captures the shell and not `ctx`: a function stored in the context that also owned it would
  // form a cycle of shared pointers and never be freed.
  ctx->restart = [&d, shell = ctx->shell] {
    Result<void> restarted = shell->restart();
    log::line("[update] ", restarted ? "restart returned" : restarted.error().message());
    // Posted whether the restart reported success or an error, so this process quits in both
    // cases.
    d.app.post([&d] { d.app.quit(0); });
  };
  ctx->sleep = [](std::chrono::seconds s) -> async::Task<void> { co_await async::sleep_for(s); };

  // The commands and the start-up task come last because both use the context, whose fields have
  // to be set by then.
  register_update_commands(d, ctx);
  std::optional<std::string> self_update = env_value("ZQV_SELF_UPDATE");
  async::spawn(d.runtime->executor(), update::update_startup_task(ctx, std::move(self_update)),
               async::TaskLabel{"[update] ", "start-up task"});
  // The phase is looked at on each call, since a download may start or end after setup.
  // `pause_runtime` is called without a test, so it must not be empty: an empty `std::function`
  // throws. Holding `ctx` keeps the state alive for as long as the tray keeps this function.
  return std::function<void()>([ctx, pause_runtime = std::move(pause_runtime)] {
    if (ctx->updates->snapshot().phase == update::UpdatePhase::downloading) ctx->updates->cancel();
    else pause_runtime();
  });
}

}  // namespace zqv::desktop
