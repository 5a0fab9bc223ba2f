// Runtime components (list, install, removal), the hardware report and its
// caches, graphics-card advice, the GPU memory check after a start, and the
// diagnostics report.
#include <chrono>
#include <cstdlib>
#include <exception>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-runtime/components/catalog_ops.hpp"
#include "zqv-runtime/components/install.hpp"
#include "zqv-runtime/components/pinned.hpp"
#include "zqv-runtime/hardware/diagnostics.hpp"
#include "zqv-runtime/hardware/gpu_offer.hpp"
#include "zqv-runtime/hardware/nvidia.hpp"
#include "zqv-runtime/hardware/probe.hpp"
#include "zqv-runtime/manager/manager.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {

// Read and written under the manager's `mutex_`. `hardware` and `runtime_version` come from the
// same probe and are replaced together; an empty `hardware` means no probe has succeeded yet. For
// `adapters`, empty means "ask again", while a list with no rows is a valid remembered answer.
struct Manager::HardwareCache {
  std::optional<Hardware> hardware;
  std::optional<std::string> runtime_version;
  // nvidia-smi's last answer, reused for a short while by the advice.
  std::optional<std::vector<server::GpuRow>> adapters;
  // Has a meaning only while `adapters` is set.
  std::chrono::steady_clock::time_point adapters_at;
  std::vector<std::string> installed;  // the last rescan of the components folder
  // Callbacks supplied by the local server's side, and any of them may be unset. Users copy one
  // out under the lock, test it, and call it after unlocking.
  LocalServerFacts local;
};

namespace {

using async::Task;
namespace fs = std::filesystem;

constexpr std::chrono::seconds kAdapterReuse{30};
constexpr std::chrono::seconds kGpuMemoryDelay{8};
constexpr int kMaxRedirects = 10;  // release downloads answer with a redirect to their file store

// Connecting may take 15 seconds and a silent connection is given 60. No limit on the whole
// transfer is set here, so a large archive on a slow line isn't given a deadline by these
// settings.
Result<http::Client> download_client() {
  http::ClientOptions options;
  options.user_agent = app_user_agent();
  options.redirects = http::RedirectPolicy::up_to(kMaxRedirects);
  options.timeouts.connect = std::chrono::seconds(15);
  options.timeouts.idle = std::chrono::seconds(60);
  return http::Client::create(std::move(options));
}

// The template for the progress records of one install. `model_id` holds the component's id, which
// `run_component_install` later compares to tell whether the last published record is still its
// own.
DownloadStatus first_record(const Component& component) {
  DownloadStatus status;
  status.model_id = component.id;
  status.component = component.kind == ComponentKind::runtime ? DownloadComponent::runtime : DownloadComponent::backend;
  status.file = component.label;
  status.progress = Progress{Phase::downloading, 0, components::component_total_bytes(component), 0};
  return status;
}

// The final record from the last one published: its counts stay.
DownloadStatus final_record(DownloadStatus last, const Result<void>& outcome) {
  // The phase becomes `done` after a failure or a cancellation as well; it is `state` that tells
  // the three endings apart.
  last.progress.rate = 0;
  last.progress.phase = Phase::done;
  last.error.reset();
  if (outcome) {
    last.state = DownloadState::done;
    return last;
  }
  Problem problem = Problem::from_error(outcome.error());
  // A cancellation is an ending the user asked for, so it carries no error.
  if (problem.code == "cancelled") {
    last.state = DownloadState::cancelled;
  } else {
    last.state = DownloadState::failed;
    last.error = std::move(problem);
  }
  return last;
}

// The outcome is already in the last download record.
Task<void> outcome_in_record(Task<Result<void>> install) {
  Result<void> outcome = co_await std::move(install);
  (void)outcome;
}

// The parameters are taken by value because the coroutine outlives the call that started it.
// `keep` holds the manager alive through the delay and the query.
Task<void> gpu_memory_in_background(std::shared_ptr<Manager> keep, std::function<bool()> still_current,
                                    std::function<void(Problem)> warn) {
  auto check = hardware::gpu_memory_check(kGpuMemoryDelay, hardware::GpuQuery{});
  std::optional<Problem> warning = co_await std::move(check);
  // Asked after the wait, not before: the server may have been stopped or replaced meanwhile, and
  // a warning about the old one would mislead.
  if (warning && still_current()) warn(std::move(*warning));
  (void)keep;
}

}  // namespace

// The struct is complete only in this file, so the rest of the manager gets its instance from
// here. The shared pointer remembers how to delete it.
std::shared_ptr<Manager::HardwareCache> Manager::make_hardware_cache() { return std::make_shared<HardwareCache>(); }

std::vector<ComponentRow> Manager::list_components() const {
  const fs::path backends = options_.folders.backends_dir();
  const std::optional<fs::path> shipped = options_.folders.shipped_backends_dir();
  std::vector<ComponentRow> rows;
  for (Component& c : components::offered_components(components::builtin_components(),
                                                     components::builtin_pinned_digests())) {
    const std::string entry = components::component_entry_name(components::all_components(), c.id);
    ComponentRow row;
    // The user's own folder is checked first. A component present both there and among the shipped
    // ones is therefore `installed` but not `bundled`.
    row.installed = components::installed_component_dir(backends, c.id, entry).has_value();
    if (!row.installed && shipped && components::find_entry_dir(*shipped / c.id, entry)) {
      row.installed = row.bundled = true;
    }
    // Moved last, because the lookups above still need `c.id`.
    row.component = std::move(c);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Searches the same offered list as `list_components`, not the whole catalog, so a catalog entry
// that has no fixed digest gives nothing here.
std::optional<Component> Manager::offered_component(std::string_view id) const {
  for (Component& c : components::offered_components(components::builtin_components(),
                                                     components::builtin_pinned_digests()))
    if (c.id == id) return std::move(c);
  return std::nullopt;
}

// Answers for the family, not for the exact id: whichever component `matching_components` accepts
// makes this true.
bool Manager::component_installed(const Component& component) const {
  return installed_of_family(component).has_value();
}

// Takes the download slot and returns the token that cancels the transfer. After a success the
// caller must make sure that `end_download` runs, which `run_component_install` does.
Result<async::CancelToken> Manager::begin_component_download(const Component& component) {
  DownloadPlan plan{component.id, component.label,
                    component.kind == ComponentKind::runtime ? DownloadComponent::runtime : DownloadComponent::backend,
                    {}};
  for (const ComponentFile& file : component.files) plan.sizes.push_back(file.size);
  return begin_download(plan);
}

// The caller must already hold the download slot that `token` belongs to. Both outcomes here are
// reported through download records, since nothing is returned.
void Manager::spawn_component_install(const Component& component, async::CancelToken token) {
  DownloadStatus initial = first_record(component);
  // Only archives checked against a digest fixed in this build are fetched.
  std::optional<Component> pinned = components::pin_component(component, components::builtin_pinned_digests());
  if (!pinned || !options_.runtime) {
    // Freed before the record goes out, so whoever reacts to the failure can start another
    // download at once.
    end_download();
    const Problem why = pinned ? Problem("internal").with_detail("no background runtime")
                               : Problem::bad_request_owned("no component '" + component.id + "' for this platform");
    publish_download(final_record(initial, fail(why.into_error())));
    return;
  }
  // From here on the pinned copy is used, not the component the caller passed in. The shared
  // pointer keeps the manager alive until the install ends.
  auto install = run_component_install(shared_from_this(), std::move(*pinned), std::move(token), std::move(initial));
  async::spawn(options_.runtime->executor(), outcome_in_record(std::move(install)), {"[runtime] ", "component install"});
}

// Returns the component found on disk, whose id can differ from the one asked about. An id without
// a family gives nothing.
std::optional<Component> Manager::installed_of_family(const Component& component) const {
  std::optional<std::string> family = components::component_family(component.id);
  if (!family) return std::nullopt;
  return components::matching_components(options_.folders.backends_dir(), options_.folders.shipped_backends_dir(),
                                         *family, component.platform, components::all_components());
}

Result<void> Manager::can_fetch_component(const Component& component) const {
  // Tested before the slot, so a component that can't be pinned is a bad request even while
  // another download is running. This is only a check: the slot isn't reserved, and
  // `begin_component_download` still decides.
  if (!components::pin_component(component, components::builtin_pinned_digests()))
    return fail(Problem::bad_request_owned("no component '" + component.id + "' for this platform").into_error());
  if (download_running()) return fail(Problem("downloadInProgress").into_error());
  return {};
}

// Blocks the calling thread until the download ends, so it belongs on a thread that may wait, not
// on the executor that has to run the download. Returns the id of the runtime actually found, for
// the add-on to record.
Result<std::string> Manager::install_addon_runtime(const Component& wanted) {
  // Comes before the other checks, so a runtime already in place is accepted even while something
  // else is downloading.
  if (std::optional<Component> found = installed_of_family(wanted)) return std::move(found->id);
  ZQV_CHECK(can_fetch_component(wanted));
  // Tested before the slot is taken, so this failure has nothing to release.
  if (!options_.runtime) return fail(Problem("internal").with_detail("no background runtime").into_error());
  // Can be dereferenced directly, because `can_fetch_component` has just pinned the same component
  // against the same digests.
  Component pinned = *components::pin_component(wanted, components::builtin_pinned_digests());
  ZQV_TRY(async::CancelToken token, begin_component_download(pinned));
  // Its own task on the runtime: progress reaches the page as for any
  // component, and the outcome comes back here as well.
  Result<void> outcome;
  try {
    outcome = async::wait_on(options_.runtime->executor(),
                             run_component_install(shared_from_this(), pinned, std::move(token), first_record(pinned)));
  } catch (const std::exception& e) {
    // An exception can leave the install before it reaches its own `end_download`. A slot left
    // taken would make later downloads fail with `downloadInProgress`.
    end_download();
    return fail(Problem("io").with_detail(std::string("the download stopped: ") + e.what()).into_error());
  }
  ZQV_CHECK(outcome);
  // A successful download isn't proof enough: `python-9.9` with a matching digest installs without
  // an error, yet the family lookup may not accept it. Recording the add-on then would leave it
  // without its runtime.
  std::optional<Component> found = installed_of_family(wanted);
  if (!found) return fail(Problem("io").with_detail(wanted.id + " was downloaded but isn't there").into_error());
  return std::move(found->id);
}

// The order matters: fetch, free the slot, rescan the folder, probe the hardware for a backend,
// publish the final record, and then refresh the configuration or the server. A listener that sees
// the final record of a backend can thus rely on the probe having been tried.
Task<Result<void>> Manager::run_component_install(std::shared_ptr<Manager> self, Component component,
                                                  async::CancelToken token, DownloadStatus initial) {
  // The callers check that a runtime exists before they start this coroutine.
  async::Runtime& runtime = *options_.runtime;
  const fs::path backends = options_.folders.backends_dir();
  Result<void> outcome;
  // Without a client the function doesn't return early, so this failure also passes through the
  // code that frees the slot and publishes the final record.
  if (Result<http::Client> client = download_client(); !client) {
    outcome = fail(Problem("network").with_detail(client.error().full_text()).into_error());
  } else {
    // Each report starts from a copy of the first record, so the id, kind and label stay fixed and
    // just the progress changes.
    auto publish_progress = [this, initial](const Progress& progress) {
      DownloadStatus status = initial;
      status.progress = progress;
      publish_download(std::move(status));
    };
    components::InstallContext context{{*client, runtime.blocking_pool()}, backends,
                                       options_.folders.downloads_dir_path()};
    auto install = components::install_component(context, component, std::move(token), publish_progress);
    outcome = co_await std::move(install);
  }
  // Runs for success and failure alike, and before the final record, so a listener that sees the
  // end finds the slot free.
  end_download();
  (void)self;  // only held, so the manager outlives the install

  if (outcome) {
    auto tidy = [backends] {
      (void)components::prune_outdated_components(backends, components::all_components());
      // Scanned after the pruning, so folders just removed don't appear in the list. A failed
      // pruning is ignored and doesn't undo the install.
      return components::scan_installed_components(backends, components::all_components());
    };
    // Walking and deleting folders blocks, so it's done on the blocking pool and not on the
    // executor.
    auto tidying = async::run_blocking(runtime.blocking_pool(), std::move(tidy));
    std::vector<std::string> installed = co_await std::move(tidying);
    {
      // The lock lives in its own block so that it is released before the next `co_await`. Held
      // across a suspension, it could be unlocked on a different thread, which a mutex doesn't
      // allow.
      std::lock_guard lock(mutex_);
      hardware_cache_->installed = std::move(installed);
    }
    // A new backend may serve devices the others don't.
    if (component.kind == ComponentKind::backend) {
      // Asks for a fresh probe, as the cached report would otherwise come straight back. Its
      // result is dropped: the component is installed even when the probe fails.
      auto refresh = probe_hardware(true, std::nullopt);
      (void)co_await std::move(refresh);
    }
  }

  // The counts as last published, unless a new download has taken over since.
  std::optional<DownloadStatus> last = last_download();
  // The slot has been free for a while by now. If a model download has published since, `last`
  // describes that model, and ending it here would close the wrong record; the first record of
  // this install is used instead, with its count at 0.
  if (!last || last->model_id != initial.model_id) last = initial;
  publish_download(final_record(std::move(*last), outcome));
  if (!outcome) {
    log::write("[runtime] ", "installing {} failed: {}", component.id, outcome.error().full_text());
    co_return outcome;
  }
  if (component.kind == ComponentKind::runtime) {
    // A runtime concerns the agent's configuration and not the model server, so this branch
    // returns without touching the server.
    auto refresh = [this] { refresh_codex_config(); };
    auto refreshing = async::run_blocking(runtime.blocking_pool(), std::move(refresh));
    co_await std::move(refreshing);
    co_return outcome;
  }
  bool failed_server = false;
  {
    std::lock_guard lock(mutex_);
    // Read now and not before the download, because the server's state may have changed while the
    // archive was arriving.
    failed_server = std::holds_alternative<ServerError>(phase_);
  }
  // A server that couldn't start may well start on the new build.
  if (failed_server) schedule_local_restart();
  else publish();
  co_return outcome;
}

Task<Result<void>> Manager::remove_component(std::string id) {
  // A folder that is already gone counts as removed. On a real failure nothing below runs, so the
  // report and the configuration stay as they were.
  const Result<void> removed = components::remove_dir_quiet(options_.folders.backends_dir(), id);
  if (!removed) co_return removed;
  // An id missing from the catalog gives null and is handled like a backend, so the hardware is
  // still probed again.
  const Component* known = components::component_for_id(components::all_components(), id);
  if (known != nullptr && known->kind == ComponentKind::runtime) {
    refresh_codex_config();
    co_return Result<void>{};
  }
  auto refresh = probe_hardware(true, std::nullopt);
  (void)co_await std::move(refresh);
  std::function<std::optional<std::string>()> running_backend;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that it can be called without the lock; if the callback asked the manager for
    // something that takes `mutex_`, calling it here would deadlock.
    running_backend = hardware_cache_->local.running_backend;
  }
  // A callback that reports no running backend returns an empty optional, which doesn't equal any
  // id, so the status is published instead.
  if (running_backend && running_backend() == id) schedule_local_restart();
  else publish();
  co_return Result<void>{};
}

// With `fresh` false the cached report is returned when there is one. Two callers that both find
// the cache empty each run a probe, and the later one to finish sets the cache.
Task<Result<Hardware>> Manager::probe_hardware(bool fresh, std::optional<async::CancelToken> token) {
  if (!fresh) {
    std::lock_guard lock(mutex_);
    if (hardware_cache_->hardware) co_return *hardware_cache_->hardware;
  }
  hardware::ProbeTargets targets;
  targets.default_server = options_.folders.default_backend_binary_path("llama-server");
  targets.backends = hardware::installed_backend_servers(options_.folders, components::builtin_components());
  Task<Result<hardware::HardwareProbe>> probe = hardware::probe_hardware(std::move(targets), hardware::machine_facts);
  // Two layers: an empty optional means the token was cancelled first, while the result inside
  // says whether the probe itself worked.
  std::optional<Result<hardware::HardwareProbe>> done;
  if (token) {
    auto raced = async::until_cancelled(*token, std::move(probe));
    done = co_await std::move(raced);
  } else {
    done = co_await std::move(probe);
  }
  // This return and the next one come before any write, so a cancelled or failed refresh leaves
  // the previous report in place.
  if (!done) co_return fail(Problem("cancelled").into_error());
  if (!*done) co_return fail(std::move(*done).error());

  hardware::HardwareProbe& result = **done;
  std::lock_guard lock(mutex_);
  // Copied, because the same value is moved out as the return value below.
  hardware_cache_->hardware = result.hardware;
  hardware_cache_->runtime_version = std::move(result.version);
  // The adapter list belongs to the earlier look at the machine, so the next advice asks
  // nvidia-smi again even within the 30 seconds.
  hardware_cache_->adapters.reset();
  co_return std::move(result.hardware);
}

// Doesn't start a probe: it's empty until one has succeeded.
std::optional<std::string> Manager::runtime_version() const {
  std::lock_guard lock(mutex_);
  return hardware_cache_->runtime_version;
}

Task<std::optional<GpuOffer>> Manager::graphics_card_help() {
  // With the device set to the processor there is nothing to advise, so neither llama-server nor
  // nvidia-smi is run.
  if (settings().runtime.device == "cpu") co_return std::nullopt;
  auto cached = probe_hardware(false, std::nullopt);
  Result<Hardware> hardware = co_await std::move(cached);
  if (!hardware) co_return std::nullopt;
  const std::vector<ComponentRow> rows = list_components();

  std::optional<std::vector<server::GpuRow>> adapters;
  {
    std::lock_guard lock(mutex_);
    const auto age = std::chrono::steady_clock::now() - hardware_cache_->adapters_at;
    // An answer 29 seconds old is reused, and at 30 seconds the question is asked again.
    if (hardware_cache_->adapters && age < kAdapterReuse) adapters = hardware_cache_->adapters;
  }
  if (!adapters) {
    auto query = hardware::query_nvidia_gpus(hardware::GpuQuery{});
    std::optional<std::vector<server::GpuRow>> answered = co_await std::move(query);
    // No answer is stored as an empty list, so a machine without nvidia-smi isn't queried on each
    // call either.
    adapters = answered.value_or(std::vector<server::GpuRow>{});
    std::lock_guard lock(mutex_);
    hardware_cache_->adapters = adapters;
    // Counted from the moment the answer arrived, so a slow query doesn't use up part of its own
    // reuse time.
    hardware_cache_->adapters_at = std::chrono::steady_clock::now();
  }
  co_return hardware::gpu_offer(hardware->devices, *adapters, rows);
}

void Manager::spawn_gpu_memory_probe(std::function<bool()> still_current, std::function<void(Problem)> warn) {
  // The check is optional help, so without a runtime it is skipped silently and no warning is
  // given.
  if (!options_.runtime) return;
  async::spawn(options_.runtime->executor(),
               gpu_memory_in_background(shared_from_this(), std::move(still_current), std::move(warn)),
               {"[runtime] ", "GPU memory check"});
}

void Manager::set_local_server_facts(LocalServerFacts facts) {
  std::lock_guard lock(mutex_);
  // Replaces the whole set: a callback left out of `facts` is unset afterwards, not kept from
  // before.
  hardware_cache_->local = std::move(facts);
}

Task<json::Value> Manager::diagnostics() {
  hardware::DiagnosticsFacts facts;
  auto cached = probe_hardware(false, std::nullopt);
  // A failed probe just leaves this part empty, so the report can still be made when the hardware
  // is what's broken.
  if (Result<Hardware> hardware = co_await std::move(cached)) facts.hardware = std::move(hardware).value();
  // Asked directly, past the 30-second cache, so the report shows the memory figures of this
  // moment. The answer isn't stored for the advice.
  auto query = hardware::query_nvidia_gpus(hardware::GpuQuery{});
  facts.nvidia = co_await std::move(query);

  std::function<Task<ServerFacts>()> server_side;
  {
    std::lock_guard lock(mutex_);
    server_side = hardware_cache_->local.diagnostics;
  }
  if (server_side) {
    auto asked = server_side();
    ServerFacts server = co_await std::move(asked);
    // The server's facts are a separate type, so a field added there reaches the report only if it
    // is moved here too.
    facts.server.argv = std::move(server.argv);
    facts.server.log_lines = std::move(server.log_lines);
    facts.server.props = std::move(server.props);
    facts.server.active = std::move(server.active);
    facts.server.bench_error = std::move(server.bench_error);
    facts.server.shim_stats = std::move(server.shim_stats);
    facts.server.secrets = std::move(server.secrets);
  }
  // The served model and the last benchmark failure are the manager's own.
  if (!facts.server.active) facts.server.active = active_model();
  if (!facts.server.bench_error) facts.server.bench_error = bench_problem();
  // Added to the secrets the server side supplied, and before the report is built, so that the key
  // is kept out of its text.
  facts.server.secrets.push_back(options_.shim_key);

  // Read after the probe at the top, which may have just filled it.
  facts.runtime_version = runtime_version();
  facts.bench = read_bench_file(options_.folders.bench_file_path());
  facts.shim_url = options_.shim_address;
  facts.paths = {options_.folders.root, options_.codex_home, options_.folders.root / "runtime",
                 options_.folders.workspace_dir_path(), models_dir()};
  co_return hardware::diagnostics_report(facts);
}

std::vector<std::pair<std::string, std::string>> Manager::component_env() const {
  const components::ProvidedEnvironment provided = components::runtime_environment(
      options_.folders.backends_dir(), options_.folders.shipped_backends_dir(), components::builtin_components());
  std::vector<std::pair<std::string, std::string>> out;
  const std::string path_name = components::path_variable_name();
  // Null when the variable isn't set. That is passed on as an empty optional, so "unset" stays
  // distinct from "set but empty".
  const char* current = std::getenv(path_name.c_str());
  if (std::optional<std::string> path = components::prepend_path_dirs(
          provided.bin_dirs, current ? std::optional<std::string>(current) : std::nullopt))
    out.emplace_back(path_name, std::move(*path));
  // These follow the search path entry, in the order the components provide them.
  for (const auto& [name, value] : provided.env) out.emplace_back(name, value);
  return out;
}

}  // namespace zqv::runtime
