#pragma once
// A model download: which files to fetch and in what order, and the
// background task that fetches them one after another, resuming what an
// earlier run left and verifying each against its digest.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/cancel.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-records/state/download.hpp"
#include "zqv-runtime/manager/model_list.hpp"

namespace zqv::runtime {

class Downloads;
class ModelSettings;

struct ModelFile {
  DownloadComponent kind = DownloadComponent::model;  // `model` (weights) or `vision`
  FileSource source;
};

// The files to fetch into `models_dir`: for `vision` the projector alone; for
// `model` the projector first unless it is complete on disk, then the
// weights, always last. "noVision" {model} without a projector, "badRequest"
// for a model used from its own file, for one already complete ("nothing to
// fetch") and for a file name that would leave the models folder.
Result<std::vector<ModelFile>> model_download_files(const ModelView& model, DownloadComponent component,
                                                    const std::filesystem::path& models_dir);

// "<hub>/<repo>/resolve/<revision>/<file>".
std::string hub_file_url(std::string_view hub_address, const FileSource& source);

// A hub file name is a relative path that stays inside the models folder.
bool safe_model_file_name(std::string_view name);

struct ModelDownloadTask {
  std::string model_id;
  DownloadComponent component = DownloadComponent::model;
  std::vector<ModelFile> files;
  std::filesystem::path models_dir;
  std::string hub_address;
  async::CancelToken token;
  std::shared_ptr<std::atomic<bool>> discard;
  DownloadStatus initial;
};

// What the download task reports to and updates, and the pool its file work runs on.
struct ModelDownloadHost {
  Downloads& downloads;
  ModelSettings& settings;
  boost::asio::thread_pool& pool;
};

// Fetches the files, publishes progress and the final record, and, after a
// complete download of a whole model, records an added model's header facts
// and makes the model the source when neither a source nor an outside
// default model is chosen. Holds `keep` while it runs.
async::Task<void> run_model_download(ModelDownloadHost host, std::shared_ptr<const void> keep, ModelDownloadTask task);

}  // namespace zqv::runtime
