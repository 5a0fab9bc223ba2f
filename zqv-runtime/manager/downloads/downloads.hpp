#pragma once
// The files of the models folder: downloads of models and components, one at
// a time, their progress records and cancelling; the models folder setting
// that a running download pins; and deleting a model's files, which first
// stops the local server when it runs that model.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/cancel.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-records/state/download.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-runtime/manager/keep_alive.hpp"
#include "zqv-runtime/manager/model_settings/model_settings.hpp"

namespace zqv::async {
class Runtime;
}

namespace zqv::runtime {

// What a download fetches, for its first progress record: the model or
// component id, the first file's name, its kind, and every file's size.
struct DownloadPlan {
  std::string id;
  std::string file;
  DownloadComponent component = DownloadComponent::model;
  std::vector<std::uint64_t> sizes;
};

struct DownloadsHooks {
  // Each progress record; called without the lock.
  std::function<void(const Event&)> emit;
  // The status view changed (files went).
  std::function<void()> changed;
  // Stops the local server before the files of the model it runs go.
  std::function<async::Task<void>()> stop_local;
};

class Downloads {
 public:
  // Model files come from `hub_address`; background work runs on `runtime`
  // (none in tests that start none).
  Downloads(ModelSettings& settings, async::Runtime* runtime, std::string hub_address, KeepAlive keep,
            DownloadsHooks hooks);

  // Starts a model's download in the background: kind 0 the weights (and
  // the projector unless it is there), 1 the vision projector.
  Result<void> start_model(std::string_view id, std::uint32_t kind);
  // Records the running download and publishes its first progress; the
  // token is cancelled by `cancel`. "downloadInProgress" while one runs.
  Result<async::CancelToken> begin(const DownloadPlan& plan);
  // The running download's task ends; the next one may begin.
  void end();
  bool running() const;
  // The model or component the running download fetches; none when none runs.
  std::optional<std::string> running_id() const;
  // Stores the latest progress (shown in the next status) and sends it as an event.
  void publish(DownloadStatus progress);
  // The last progress record published, if any.
  std::optional<DownloadStatus> last() const;
  // Cancels the running download; without one, `discard` removes the model's partial files.
  void cancel(bool discard, const std::optional<std::string>& model);

  // "downloadInProgress" while a download runs; "modelsDirUnusable" {path}
  // for a folder `check_models_folder` (models_folder.hpp) refuses.
  Result<void> set_models_dir(const std::optional<std::filesystem::path>& folder);
  // Whether the model has files (complete or partial) in the models folder; true when unknown.
  bool model_files_on_disk(std::string_view id) const;
  // Deletes a model's files from the models folder (a model used from its
  // own file is removed instead); the model stays listed. File work runs on `pool`.
  async::Task<Result<void>> delete_model_files(std::string id, boost::asio::thread_pool& pool);
  // Forgets a custom model, deleting its file in the models folder.
  async::Task<Result<void>> remove_model(std::string id, boost::asio::thread_pool& pool);

 private:
  // The running download: its cancellation and the flag that asks its task
  // to remove what it fetched.
  struct Running {
    std::string id;
    async::CancelSource cancel;
    std::shared_ptr<std::atomic<bool>> discard;
  };
  struct Ticket {
    async::CancelToken token;
    std::shared_ptr<std::atomic<bool>> discard;
  };
  // Records a new running download of `id`; "downloadInProgress" while one runs.
  Result<Ticket> claim(std::string id);
  // Stops the server and clears the source when it runs this model.
  async::Task<Result<void>> release_chosen_model(std::string id, boost::asio::thread_pool& pool);
  void changed();

  ModelSettings& settings_;
  async::Runtime* const runtime_;
  const std::string hub_address_;
  const KeepAlive keep_;
  const DownloadsHooks hooks_;
  mutable std::mutex mutex_;  // guards everything below
  std::optional<Running> running_;
  std::optional<DownloadStatus> last_;  // the last one published
};

}  // namespace zqv::runtime
