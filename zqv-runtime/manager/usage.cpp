// The manager's side of the usage counters: which key a reply counts
// under, and today's date for saving, clearing and the report.
#include <algorithm>

#include "zqv-core/base/log.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-runtime/manager/media_usage.hpp"
#include "zqv-runtime/manager/usage_store.hpp"

namespace zqv::runtime {
namespace {

constexpr std::string_view kRemotePrefix = "zqv-m-";
constexpr std::uint32_t kMaxReportDays = 400;

}  // namespace

void Manager::record_reply_usage(const shim::UsageEvent& event) {
  std::string key = "local";
  std::optional<usage::ModelInfo> info;
  {
    std::lock_guard lock(mutex_);
    if (event.external && event.model.starts_with(kRemotePrefix) && event.model.size() > kRemotePrefix.size()) {
      key = event.model.substr(kRemotePrefix.size());
      // A model removed meanwhile is still counted, without its name.
      if (auto model = find_remote_locked(key)) {
        info = usage::ModelInfo{model->name,
                                model->kind == RemoteKind::server ? usage::Place::server : usage::Place::service};
      }
    } else {
      info = usage::ModelInfo{settings_.local_name, usage::Place::computer};
    }
  }
  usage_->record(local_day_key(), key, info, {event.input, event.cached, event.output, event.thinking},
                 event.background);
}

void Manager::save_usage_file() {
  Result<bool> saved = usage_->save(local_day_key());
  if (!saved) {
    log::write("[usage] ", "couldn't save: {}", saved.error().full_text());
    return;
  }
  if (*saved) emit(Event{UsageChanged{}});
}

usage::UsageReport Manager::usage_report(std::uint32_t days) const {
  const std::uint32_t window = std::clamp<std::uint32_t>(days, 1, kMaxReportDays);
  const std::string today = local_day_key();
  usage::UsageReport report = usage_->report(window, today);
  // Pictures count from the later of the window's start and the counting's
  // start, and never from before the last clearing.
  std::string first = day_key_minus(today, window - 1);
  if (!is_day_key(report.since)) first = today;
  else if (report.since > first) first = report.since;
  std::optional<Instant> cleared_at;
  if (auto text = usage_->cleared_at()) cleared_at = parse_rfc3339(*text);
  add_images(report, count_media_images(options_.folders.root / "media", first, today, cleared_at, *media_notes_));
  return report;
}

Result<void> Manager::clear_usage() {
  ZQV_CHECK(usage_->clear(local_day_key(), local_time_rfc3339()));
  emit(Event{UsageChanged{}});
  return {};
}

}  // namespace zqv::runtime
