/*
 * Keeps a single slot for the running download and the last progress record, both under one mutex,
 * and deletes model files. A start resolves the model, lists its files, claims the slot, publishes
 * a first record and only then spawns the task, which reports back through `publish` and gives the
 * slot up with `end`. Cancelling a running download only signals the task, so the slot stays taken
 * until the task has wound down. Deleting releases the chosen model first and then removes files
 * on the pool it is given. Hooks run outside the lock, so they can query this object.
 */
#include "zqv-runtime/manager/downloads/downloads.hpp"

#include <system_error>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/download/data_file.hpp"
#include "zqv-runtime/manager/downloads/detail/model_download.hpp"
#include "zqv-runtime/manager/downloads/models_folder.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {
namespace {

// Removes a model file and what an unfinished download left beside it; a
// missing file is fine.
Result<void> delete_model_file(const std::filesystem::path& models_dir, const FileSource& source) {
  const std::filesystem::path path = models_dir / source.file;
  download::remove_partial_files(DownloadJob("", source.size, source.sha256, path));
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // `remove` reports an absent file by returning false and leaves `ec` clear, so only a real
  // failure gets here. The partial files are gone by then even if this step fails.
  if (ec) return fail(fs::os_error("remove", path, ec.value()));
  return {};
}

Error no_runtime() { return Problem("internal").with_detail("no background runtime").into_error(); }

}  // namespace

Downloads::Downloads(ModelSettings& settings, async::Runtime* runtime, std::string hub_address, KeepAlive keep,
                     DownloadsHooks hooks)
    : settings_(settings),
      runtime_(runtime),
      hub_address_(std::move(hub_address)),
      keep_(std::move(keep)),
      hooks_(std::move(hooks)) {}

void Downloads::changed() {
  if (hooks_.changed) hooks_.changed();
}

void Downloads::publish(DownloadStatus progress) {
  {
    // The lock covers only the store. The mutex isn't recursive, so an emit hook that asked for
    // `last` or `running` while it was held would block itself.
    std::lock_guard lock(mutex_);
    last_ = progress;
  }
  if (hooks_.emit) hooks_.emit(Event{std::move(progress)});
}

Result<Downloads::Ticket> Downloads::claim(std::string id) {
  std::lock_guard lock(mutex_);
  // The test and the claim share one lock, so of two requests racing here one gets the slot and
  // the other the error.
  if (running_) return fail(Problem("downloadInProgress").into_error());
  // The flag is shared, not copied: `cancel` writes it through `running_` and the task reads it
  // through its ticket, whose own hold stays valid after `end` resets the slot.
  Running& running =
      running_.emplace(Running{std::move(id), async::CancelSource(), std::make_shared<std::atomic<bool>>(false)});
  return Ticket{running.cancel.token(), running.discard};
}

Result<async::CancelToken> Downloads::begin(const DownloadPlan& plan) {
  // Claimed before anything is published, so a refused request leaves the running download's last
  // record as it was.
  ZQV_TRY(Ticket ticket, claim(plan.id));
  DownloadStatus first;
  first.model_id = plan.id;
  first.component = plan.component;
  first.file = plan.file;
  // The total covers the whole plan: sizes 100 and 20 give 120. `start_model` differs, as its
  // first record counts the first file alone.
  for (std::uint64_t size : plan.sizes) first.progress.total += size;
  publish(std::move(first));
  // A child, so the task's own cancellations never reach the recorded source.
  return async::CancelSource(ticket.token).token();
}

void Downloads::end() {
  std::lock_guard lock(mutex_);
  // `last_` is left alone, so the latest progress stays readable between downloads.
  running_.reset();
}

std::optional<DownloadStatus> Downloads::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

bool Downloads::running() const {
  std::lock_guard lock(mutex_);
  return running_.has_value();
}

std::optional<std::string> Downloads::running_id() const {
  std::lock_guard lock(mutex_);
  if (!running_) return std::nullopt;
  return running_->id;
}

void Downloads::cancel(bool discard, const std::optional<std::string>& model) {
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      // The task sees the flag once its files notice the cancellation.
      running_->discard->store(discard);
      running_->cancel.cancel();
      // The slot isn't freed here; the task does that through `end`. A new start right after a
      // cancel can therefore still be refused. `model` plays no part while a download runs.
      return;
    }
  }
  if (!discard) return;
  if (model) {
    // An unknown id, or a model that isn't fetched, removes nothing and raises no error; the
    // change is announced all the same.
    if (Result<ModelView> found = settings_.find_model(*model); found && found->is_fetched()) {
      const std::filesystem::path dir = settings_.models_dir();
      std::vector<FileSource> files{found->entry.source};
      if (found->entry.vision) files.push_back(*found->entry.vision);
      for (const FileSource& file : files) {
        download::remove_partial_files(DownloadJob("", file.size, file.sha256, dir / file.file));
      }
    }
  }
  changed();
}

Result<void> Downloads::start_model(std::string_view id, std::uint32_t kind) {
  if (!runtime_) return fail(no_runtime());
  ZQV_TRY(ModelView model, settings_.find_model(id));
  ModelDownloadTask task;
  task.model_id = std::string(id);
  // Only 1 picks the projector; any other value, 2 as much as 0, means the weights.
  task.component = kind == 1 ? DownloadComponent::vision : DownloadComponent::model;
  task.models_dir = settings_.models_dir();
  task.hub_address = hub_address_;
  ZQV_TRY(task.files, model_download_files(model, task.component, task.models_dir));
  // Claimed after the steps that can refuse the request, so an unknown model or one with nothing
  // to fetch returns with no slot to give back.
  ZQV_TRY(Ticket ticket, claim(task.model_id));
  task.token = ticket.token;
  task.discard = ticket.discard;

  // `front` is valid because `model_download_files` fails rather than return an empty list.
  const ModelFile& first = task.files.front();
  const DownloadJob job(hub_file_url(task.hub_address, first.source), first.source.size, first.source.sha256,
                        task.models_dir / first.source.file);
  const std::optional<download::State> resume = load_resume_state(job);
  task.initial.model_id = task.model_id;
  task.initial.component = first.kind;
  task.initial.file = first.source.file;
  // Starts from what an earlier run left: with 40 of 100 bytes usable on disk the first record
  // says 40 of 100, not 0.
  task.initial.progress =
      Progress{Phase::downloading, job.resumed_bytes(resume ? &*resume : nullptr), first.source.size, 0};
  // Published before the task is spawned, so it precedes the task's own records; the task in turn
  // skips the opening record of its first file.
  publish(task.initial);
  ModelDownloadHost host{*this, settings_, runtime_->blocking_pool()};
  async::spawn(runtime_->executor(), run_model_download(host, keep_(), std::move(task)),
               {"[runtime] ", "model download"});
  return {};
}

Result<void> Downloads::set_models_dir(const std::optional<std::filesystem::path>& folder) {
  if (running()) return fail(Problem("downloadInProgress").into_error());
  // Looked at again: the folder may have changed while the person was asked.
  if (folder) ZQV_CHECK(check_models_folder(*folder));
  // With no folder given the check is skipped. A folder that is only readable passes too, since
  // only a refusal stops the call.
  return settings_.set_models_dir(folder);
}

bool Downloads::model_files_on_disk(std::string_view id) const {
  Result<ModelView> model = settings_.find_model(id);
  if (!model) return true;  // unknown: let the caller ask rather than assume nothing is there
  if (model->is_local_file()) return false;
  const std::filesystem::path dir = settings_.models_dir();
  // For "tiny.gguf" this looks for that name and "tiny.gguf.partial"; a resume record alone
  // doesn't count. A failed lookup counts as absent, as `ec` is not examined.
  const auto present = [&](const FileSource& source) {
    std::error_code ec;
    const std::filesystem::path file = dir / source.file;
    return std::filesystem::exists(file, ec) || std::filesystem::exists(file.string() + ".partial", ec);
  };
  const ModelEntry& entry = model->entry;
  return present(entry.source) || (entry.vision && present(*entry.vision));
}

async::Task<Result<void>> Downloads::release_chosen_model(std::string id, boost::asio::thread_pool& pool) {
  // A model that isn't the chosen one succeeds at once, without stopping a server that may be
  // running another.
  if (!settings_.model_chosen(id)) co_return Result<void>{};
  if (hooks_.stop_local) co_await hooks_.stop_local();
  auto clear = [this] { return settings_.clear_source(); };
  co_return co_await async::run_blocking(pool, std::move(clear));
}

async::Task<Result<void>> Downloads::remove_model(std::string id, boost::asio::thread_pool& pool) {
  ZQV_CO_TRY(ModelView model, settings_.find_model(id));
  if (!model.custom) co_return fail(Problem::bad_request("catalog models are deleted, not removed").into_error());
  if (Result<void> released = co_await release_chosen_model(id, pool); !released) co_return released;
  // `id` can be captured by reference because the coroutine, whose frame owns it, waits for the
  // pool to finish. The file goes before the entry, so a failed deletion leaves the model listed
  // and the call can be repeated.
  auto forget = [this, &id, fetched = model.is_fetched(), source = model.entry.source]() -> Result<void> {
    if (fetched) ZQV_CHECK(delete_model_file(settings_.models_dir(), source));
    return settings_.forget_custom_model(id);
  };
  co_return co_await async::run_blocking(pool, std::move(forget));
}

async::Task<Result<void>> Downloads::delete_model_files(std::string id, boost::asio::thread_pool& pool) {
  ZQV_CO_TRY(ModelView model, settings_.find_model(id));
  if (model.is_local_file()) co_return co_await remove_model(std::move(id), pool);
  if (Result<void> released = co_await release_chosen_model(id, pool); !released) co_return released;
  auto remove = [this, entry = model.entry]() -> Result<void> {
    const std::filesystem::path dir = settings_.models_dir();
    // A failure on the weights returns at once and leaves the projector untouched.
    ZQV_CHECK(delete_model_file(dir, entry.source));
    if (entry.vision) ZQV_CHECK(delete_model_file(dir, *entry.vision));
    return {};
  };
  Result<void> removed = co_await async::run_blocking(pool, std::move(remove));
  if (removed) changed();
  co_return removed;
}

}  // namespace zqv::runtime
