/*
 * Ties the shim's finished replies, the counter store and the media library together. A reply is
 * given a model key and passed to the store, a save writes what is pending and announces it, and a
 * report joins the store's days with the pictures. Starting connects both watcher tasks to these
 * same methods, so they run beside calls from elsewhere and rely on the locks of the store and the
 * note cache.
 */
#include "zqv-runtime/manager/usage/usage.hpp"

#include <algorithm>

#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-runtime/manager/usage/detail/media_usage.hpp"
#include "zqv-runtime/manager/usage/detail/usage_store.hpp"
#include "zqv-runtime/manager/usage/detail/usage_watchers.hpp"

namespace zqv::runtime {
namespace {

constexpr std::string_view kRemotePrefix = "zqv-m-";
constexpr std::uint32_t kMaxReportDays = 400;

}  // namespace

Usage::Usage(const std::filesystem::path& root, ModelSettings& settings, std::function<void(const Event&)> emit)
    : root_(root),
      settings_(settings),
      emit_(std::move(emit)),
      store_(std::make_shared<UsageStore>(root, local_day_key())),
      media_notes_(std::make_shared<MediaNoteCache>()) {}

Usage::~Usage() = default;

void Usage::emit_changed() {
  if (emit_) emit_(Event{UsageChanged{}});
}

void Usage::start(const std::shared_ptr<shim::ShimState>& shim, async::Runtime& runtime,
                  std::weak_ptr<const void> owner) {
  // The watchers hold the owner weakly; the hooks run only while it lives.
  UsageHooks hooks{[this](const shim::UsageEvent& event) { record_reply(event); },
                   [this] {
                     // The hook then returns false whatever happened, so the autosave task doesn't
                     // go on to its own event hook, which is empty here.
                     save();  // sends the usage event itself
                     return false;
                   },
                   {}};
  async::spawn(runtime.executor(), usage_forwarder_task(shim->subscribe_usage(), owner, hooks),
               {"[runtime] ", "usage forwarder"});
  async::spawn(runtime.executor(), usage_autosave_task(owner, runtime.blocking_pool(), hooks),
               {"[runtime] ", "usage autosave"});
}

void Usage::record_reply(const shim::UsageEvent& event) {
  std::string key = "local";
  std::optional<usage::ModelInfo> info;
  // The key is what follows the prefix: "zqv-m-a1b2" counts under "a1b2". The size check sends a
  // bare prefix to the local branch, as its key would be empty.
  if (event.external && event.model.starts_with(kRemotePrefix) && event.model.size() > kRemotePrefix.size()) {
    key = event.model.substr(kRemotePrefix.size());
    // A model removed meanwhile is still counted, without its name.
    if (Result<RemoteModel> model = settings_.remote_model(key)) {
      info = usage::ModelInfo{model->name,
                              model->kind == RemoteKind::server ? usage::Place::server : usage::Place::service};
    }
  } else {
    info = usage::ModelInfo{settings_.settings().local_name, usage::Place::computer};
  }
  // A reply counts for the day on which it is recorded, so one that runs past midnight belongs to
  // the new day.
  store_->record(local_day_key(), key, info, {event.input, event.cached, event.output, event.thinking}, event.chat_app);
}

void Usage::save() {
  Result<bool> saved = store_->save(local_day_key());
  // The store lets go of its pending counts only after a successful write, so the next save tries
  // them again.
  if (!saved) {
    log::write("[usage] ", "couldn't save: {}", saved.error().full_text());
    return;
  }
  if (*saved) emit_changed();
}

usage::UsageReport Usage::report(std::uint32_t days) const {
  // Zero becomes 1 and 5000 becomes 400.
  const std::uint32_t window = std::clamp<std::uint32_t>(days, 1, kMaxReportDays);
  const std::string today = local_day_key();
  usage::UsageReport report = store_->report(window, today);
  // Pictures count from the later of the window's start and the counting's
  // start, and never from before the last clearing.
  std::string first = day_key_minus(today, window - 1);
  // Only a valid day key may be compared as text. With a window from 2026-12-09 and counting since
  // 2026-12-12, pictures count from the 12th.
  if (!is_day_key(report.since)) first = today;
  else if (report.since > first) first = report.since;
  std::optional<Instant> cleared_at;
  if (auto text = store_->cleared_at()) cleared_at = parse_rfc3339(*text);
  add_images(report, count_media_images(root_ / "media", first, today, cleared_at, *media_notes_));
  return report;
}

Result<void> Usage::clear() {
  // The exact time goes along with the day because pictures are filtered by their moment of
  // creation, while the reply counters are simply emptied.
  ZQV_CHECK(store_->clear(local_day_key(), local_time_rfc3339()));
  emit_changed();
  return {};
}

}  // namespace zqv::runtime
