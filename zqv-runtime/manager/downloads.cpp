// The one-download-at-a-time guard, download progress, cancelling, and the
// models folder setting that a running download pins.
#include <algorithm>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/download/data_file.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-records/catalog/components.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-runtime/manager/model_download.hpp"

namespace zqv::runtime {

void Manager::emit(const Event& event) {
  if (options_.event_sink) options_.event_sink(event);
}

// Stores the status under the lock but emits after releasing it, so the sink runs without the
// mutex held and may call last_download, which already returns this status.
void Manager::publish_download(DownloadStatus progress) {
  {
    std::lock_guard lock(mutex_);
    download_progress_ = progress;
  }
  emit(Event{std::move(progress)});
}

// The test and the claim share one lock, so of two simultaneous callers exactly one gets the
// ticket. The discard flag is shared, so a ticket's holder can still read it after end_download
// has dropped the record.
Result<Manager::DownloadTicket> Manager::claim_download() {
  std::lock_guard lock(download_mutex_);
  if (running_download_) return fail(Problem("downloadInProgress").into_error());
  RunningDownload& running =
      running_download_.emplace(RunningDownload{async::CancelSource(), std::make_shared<std::atomic<bool>>(false)});
  return DownloadTicket{running.cancel.token(), running.discard};
}

// Claims first and publishes second, so a refused call leaves the running download's progress
// untouched. After success the slot stays taken until end_download; without that call each later
// claim fails with "downloadInProgress".
Result<async::CancelToken> Manager::begin_download(const DownloadPlan& plan) {
  ZQV_TRY(DownloadTicket ticket, claim_download());
  DownloadStatus first;
  first.model_id = plan.id;
  first.component = plan.component;
  first.file = plan.file;
  // The total spans all files of the plan: sizes 300 and 200 give 500.
  for (std::uint64_t size : plan.sizes) first.progress.total += size;
  publish_download(std::move(first));
  // A child, so the task's own cancellations never reach the recorded source.
  return async::CancelSource(ticket.token).token();
}

// Frees the slot only; the last published status is kept and last_download goes on returning it.
void Manager::end_download() {
  std::lock_guard lock(download_mutex_);
  running_download_.reset();
}

std::optional<DownloadStatus> Manager::last_download() const {
  std::lock_guard lock(mutex_);
  return download_progress_;
}

bool Manager::download_running() const {
  std::lock_guard lock(download_mutex_);
  return running_download_.has_value();
}

// With a download running, this only signals it and returns without waiting, and `model` is
// ignored. Otherwise a discard deletes the partial files an earlier download of `model` left
// behind.
void Manager::cancel_download(bool discard, const std::optional<std::string>& model) {
  {
    std::lock_guard lock(download_mutex_);
    if (running_download_) {
      // The task sees the flag once its files notice the cancellation.
      running_download_->discard->store(discard);
      running_download_->cancel.cancel();
      return;
    }
  }
  // Without discard, partial files are kept, so a later download can resume from them.
  if (!discard) return;
  if (model) {
    if (Result<ModelView> found = find_model(*model); found && found->is_fetched()) {
      const std::filesystem::path dir = models_dir();
      std::vector<FileSource> files{found->entry.source};
      // The vision file is a separate download, so either file may have left partial data.
      if (found->entry.vision) files.push_back(*found->entry.vision);
      for (const FileSource& file : files) {
        download::remove_partial_files(DownloadJob("", file.size, file.sha256, dir / file.file));
      }
    }
  }
  publish();
}

// A `kind` of 0 fetches the model, 1 its vision part, and 2 or more treats `id` as a component's.
// Success means the work was started, not finished.
Result<void> Manager::download(std::string_view id, std::uint32_t kind) {
  if (kind >= 2) {
    const std::optional<Component> component = offered_component(id);
    if (!component) {
      return fail(Problem::bad_request_owned("no component '" + std::string(id) + "' for this platform").into_error());
    }
    if (!options_.runtime) return fail(Problem("internal").with_detail("no background runtime").into_error());
    ZQV_TRY(async::CancelToken token, begin_component_download(*component));
    spawn_component_install(*component, std::move(token));
    return {};
  }
  if (!options_.runtime) return fail(Problem("internal").with_detail("no background runtime").into_error());
  ZQV_TRY(ModelView model, find_model(id));
  ModelDownloadTask task;
  task.model_id = std::string(id);
  task.component = kind == 1 ? DownloadComponent::vision : DownloadComponent::model;
  task.models_dir = models_dir();
  task.hub_address = options_.hub_address;
  ZQV_TRY(task.files, model_download_files(model, task.component, task.models_dir));
  // Claimed only after the steps that can fail: an early return past this point would leave the
  // slot taken with no task to free it.
  ZQV_TRY(DownloadTicket ticket, claim_download());
  task.token = ticket.token;
  task.discard = ticket.discard;

  // Relies on the file list holding at least one entry.
  const ModelFile& first = task.files.front();
  const DownloadJob job(hub_file_url(task.hub_address, first.source), first.source.size, first.source.sha256,
                        task.models_dir / first.source.file);
  // Lets the first status count bytes already on disk: with 300 of 1000 bytes kept, progress opens
  // at 300 of 1000 instead of zero.
  const std::optional<download::State> resume = load_resume_state(job);
  task.initial.model_id = task.model_id;
  task.initial.component = first.kind;
  task.initial.file = first.source.file;
  task.initial.progress = Progress{Phase::downloading, job.resumed_bytes(resume ? &*resume : nullptr),
                                   first.source.size, 0};
  // Published before the task is spawned, so this opening status can't overwrite newer progress
  // from the task.
  publish_download(task.initial);
  // The task gets a shared pointer to the manager, so the manager must itself be owned by a
  // shared_ptr.
  async::spawn(options_.runtime->executor(), run_model_download(shared_from_this(), std::move(task)),
               {"[runtime] ", "model download"});
  return {};
}

Result<void> Manager::set_models_dir(const std::optional<std::filesystem::path>& folder) {
  // A running task keeps the folder it was started with, so a change now would leave its files
  // outside the newly set folder. Passing no folder clears the setting.
  if (download_running()) return fail(Problem("downloadInProgress").into_error());
  return change_settings([&](Settings& s) -> Result<void> {
    s.models_dir = folder;
    return {};
  });
}

}  // namespace zqv::runtime
