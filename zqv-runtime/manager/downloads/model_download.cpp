/*
 * Works out which files a model needs, builds their hub addresses and runs the task that fetches
 * them. The task goes through the list in order with one client and stops at the first failure, so
 * the weights are not tried after a failed projector. Every ending takes the same path: the slot
 * is freed, the settings are updated if a model download succeeded, and the final record is built
 * from the last one published. The list keeps the weights last, and the settings step relies on
 * that to find them.
 */
#include "zqv-runtime/manager/downloads/detail/model_download.hpp"

#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/download/data_file.hpp"
#include "zqv-runtime/download/downloader.hpp"
#include "zqv-runtime/home/gguf_header.hpp"
#include "zqv-runtime/manager/detail/endpoints.hpp"
#include "zqv-runtime/manager/downloads/downloads.hpp"
#include "zqv-runtime/manager/model_settings/model_settings.hpp"

namespace zqv::runtime {
namespace {

constexpr int kMaxRedirects = 10;  // the hub answers with a redirect to its file store
constexpr std::chrono::seconds kConnectTimeout{30};
constexpr std::chrono::seconds kIdleTimeout{60};

// Compares the size alone and computes no digest, so it is cheap enough to run on each request. A
// missing file sets `ec` and counts as incomplete, as does one of 2 bytes where 3 are expected.
bool complete_on_disk(const std::filesystem::path& dir, const FileSource& source) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(dir / source.file, ec);
  return !ec && size == source.size;
}

DownloadJob job_for(const ModelDownloadTask& task, const ModelFile& file) {
  return DownloadJob(hub_file_url(task.hub_address, file.source), file.source.size, file.source.sha256,
                     task.models_dir / file.source.file);
}

DownloadStatus file_status(const std::string& id, const ModelFile& file, std::uint64_t done) {
  DownloadStatus status;
  status.model_id = id;
  status.component = file.kind;
  status.file = file.source.file;
  status.progress = Progress{Phase::downloading, done, file.source.size, 0};
  return status;
}

std::uint64_t resumed_bytes(const DownloadJob& job) {
  const std::optional<download::State> resume = load_resume_state(job);
  return job.resumed_bytes(resume ? &*resume : nullptr);
}

// After every file arrived: an added model learns its header facts, and a
// model becomes the source when nothing is chosen. An outside model that
// answers new conversations is a choice too, even one that got there by
// being the only one: it stays, and the page says the download is ready.
// Failures here never undo the download.
void after_complete_model(ModelSettings& settings, const ModelDownloadTask& task) {
  Result<ModelView> model = settings.find_model(task.model_id);
  // A catalog model, or an id no longer known, skips the header step.
  if (model && model->custom) {
    // `back` is the weights only for a `model` download; after a projector download it would be
    // the projector, which is why the caller checks the component first.
    const std::filesystem::path weights = task.models_dir / task.files.back().source.file;
    // An unreadable header is passed over without a log line, while a failed save is logged.
    if (Result<home::GgufHeader> header = home::read_gguf_header(weights)) {
      if (Result<void> saved =
              settings.update_custom_model(task.model_id, header->architecture, std::nullopt, header->context_length);
          !saved) {
        log::write("[runtime] ", "couldn't record the model's details: {}", saved.error().full_text());
      }
    }
  }
  // Taken after the header facts are saved, so the choice below is made on the settings as they
  // stand now.
  const Settings current = settings.settings();
  if (std::holds_alternative<NoSource>(current.source) && effective_default_model(current) == "local") {
    if (Result<void> set = settings.set_source(LocalSource{task.model_id}, KeyChange{}); !set) {
      log::write("[runtime] ", "couldn't make the downloaded model the source: {}", set.error().full_text());
    }
  }
}

}  // namespace

bool safe_model_file_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  const std::filesystem::path path(name);
  if (path.has_root_path()) return false;
  // Parts are checked one by one: "sub/tiny.gguf" passes, "a/../b" fails on its middle part, and
  // "sub/" fails because a trailing slash yields an empty last part. Dots inside a name, as in
  // "a..b", are allowed.
  for (const auto& part : path) {
    if (part == ".." || part == "." || part.empty()) return false;
  }
  return true;
}

std::string hub_file_url(std::string_view hub_address, const FileSource& source) {
  // Trailing slashes are dropped so the join adds exactly one: "hub//" with repo "o/n", revision
  // "main" and file "a.gguf" gives "hub/o/n/resolve/main/a.gguf".
  std::string url(hub_address);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/" + source.repo + "/resolve/" + source.revision + "/" + source.file;
}

Result<std::vector<ModelFile>> model_download_files(const ModelView& model, DownloadComponent component,
                                                    const std::filesystem::path& models_dir) {
  if (model.is_local_file()) return fail(Problem::bad_request("a model on disk needs no download").into_error());
  const ModelEntry& entry = model.entry;
  std::vector<ModelFile> files;
  if (component == DownloadComponent::vision) {
    if (!entry.vision) return fail(Problem("noVision").with_str_param("model", entry.id).into_error());
    // A complete projector leaves the list empty, which becomes the "nothing to fetch" error
    // below.
    if (!complete_on_disk(models_dir, *entry.vision)) files.push_back({DownloadComponent::vision, *entry.vision});
  } else {
    if (entry.vision && !complete_on_disk(models_dir, *entry.vision)) {
      files.push_back({DownloadComponent::vision, *entry.vision});
    }
    // Once the projector is listed the weights follow even if they are complete on disk, so a
    // `model` list never ends with the projector. With the projector complete, the weights are
    // listed only if their own size is off.
    if (!files.empty() || !complete_on_disk(models_dir, entry.source)) {
      files.push_back({DownloadComponent::model, entry.source});
    }
  }
  if (files.empty()) return fail(Problem::bad_request("nothing to fetch").into_error());
  // One bad name refuses the whole list, so no file of it is fetched. The names are later joined
  // to the models folder, where ".." would lead out of it.
  for (const ModelFile& file : files) {
    if (!safe_model_file_name(file.source.file)) {
      return fail(
          Problem::bad_request_owned("not a model file name: " + text::quoted_input(file.source.file)).into_error());
    }
  }
  return files;
}

async::Task<void> run_model_download(ModelDownloadHost host, std::shared_ptr<const void> keep, ModelDownloadTask task) {
  Downloads& downloads = host.downloads;
  std::optional<DownloadFailure> failure;
  http::ClientOptions options;
  options.redirects = http::RedirectPolicy::up_to(kMaxRedirects);
  options.timeouts.connect = kConnectTimeout;
  options.timeouts.idle = kIdleTimeout;
  Result<http::Client> client = http::Client::create(std::move(options));
  // A client that can't be made is not an early return: the loop is skipped by its `client`
  // condition and the code below still frees the slot and publishes a failed record.
  if (!client) failure = NetworkFailure{client.error().full_text()};

  for (std::size_t i = 0; client && i < task.files.size(); ++i) {
    const ModelFile& file = task.files[i];
    DownloadJob job = job_for(task, file);
    const DownloadStatus started = file_status(task.model_id, file, resumed_bytes(job));
    // The first file's record went out with the request itself.
    if (i > 0) downloads.publish(started);
    // Each report starts from a copy of `started` and replaces only the progress, so the model id,
    // component and file name stay right. `started` is held by value and belongs to this file
    // alone.
    auto sink = [&downloads, started](const Progress& progress) {
      DownloadStatus status = started;
      status.progress = progress;
      downloads.publish(std::move(status));
    };
    download::DownloadContext context{*client, host.pool};
    failure = co_await download::download_file(std::move(context), job, task.token, sink);
    if (!failure) continue;
    // The flag counts only for a cancellation; on any other failure it is ignored. Only the
    // current file's partial data goes, and files finished earlier in the list stay.
    if (std::holds_alternative<DownloadCancelled>(*failure) && task.discard->load()) {
      download::remove_partial_files(job);
    }
    break;
  }

  // Free the slot first, so a request made on seeing the final record is
  // accepted; an added model's facts and the source are in place by then too.
  downloads.end();
  // A projector fetched alone changes neither the model's details nor the source.
  if (!failure && task.component == DownloadComponent::model) after_complete_model(host.settings, task);
  // Reading the last record back keeps its file name and byte counts, so a cancelled or failed
  // download still shows how far it got.
  DownloadStatus last = downloads.last().value_or(task.initial);
  last.error.reset();
  if (!failure) {
    last.state = DownloadState::done;
  } else if (std::holds_alternative<DownloadCancelled>(*failure)) {
    last.state = DownloadState::cancelled;
  } else {
    last.state = DownloadState::failed;
    last.error = download_failure_problem(*failure);
  }
  downloads.publish(std::move(last));
  (void)keep;  // only held, so the manager outlives the download
}

}  // namespace zqv::runtime
