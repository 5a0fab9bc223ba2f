// Runtime components: the list, installs and removals, and what installed
// language runtimes add to the agent's environment. The hardware report and
// the diagnostics are in components_hardware.cpp.
#include "zqv-runtime/manager/component_setup/components.hpp"

#include <cstdlib>
#include <exception>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/components/catalog_ops.hpp"
#include "zqv-runtime/components/install.hpp"
#include "zqv-runtime/components/pinned.hpp"
#include "zqv-runtime/manager/detail/http_client.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {
namespace {

using async::Task;
namespace stdfs = std::filesystem;

// Starting record for a component's download: the component id goes into `model_id`, which
// run_component_install later compares to tell its own records from those of another download. The
// counts start at 0 against the total size of the component's files.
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
  // The copy passed in is changed field by field, so whatever isn't touched here (id, label,
  // counts) comes out as it was published. An error left in the earlier record is cleared first
  // and set again just for a failure.
  last.progress.rate = 0;
  last.progress.phase = Phase::done;
  last.error.reset();
  if (outcome) {
    last.state = DownloadState::done;
    return last;
  }
  Problem problem = Problem::from_error(outcome.error());
  // A cancelled download gets its own state and carries no error, so it doesn't read as a failure.
  if (problem.code == "cancelled") {
    last.state = DownloadState::cancelled;
  } else {
    last.state = DownloadState::failed;
    last.error = std::move(problem);
  }
  return last;
}

// The outcome is already in the last download record; `keep` holds the manager.
Task<void> outcome_in_record(Task<Result<void>> install, std::shared_ptr<const void> keep) {
  // `keep` is a parameter and so lives in this coroutine's frame until the install has finished.
  // The install is a member coroutine that works through `this`, which has to outlive each of its
  // suspensions.
  Result<void> outcome = co_await std::move(install);
  (void)outcome;
  (void)keep;
}

Error no_component(const std::string& id) {
  return Problem::bad_request_owned("no component '" + text::quoted_input(id) + "' for this platform").into_error();
}

Error no_component_runtime() { return Problem("internal").with_detail("no background runtime").into_error(); }

}  // namespace

Components::Components(ComponentsPlaces places, async::Runtime* runtime, ModelSettings& settings, Downloads& downloads,
                       KeepAlive keep, ComponentsHooks hooks)
    : places_(std::move(places)),
      runtime_(runtime),
      settings_(settings),
      downloads_(downloads),
      keep_(std::move(keep)),
      hooks_(std::move(hooks)) {}

// Without a runtime there is no executor to read on, so the call does nothing and the build's
// catalog stays in use.
void Components::use_test_catalog(std::string origin) {
  if (!runtime_) return;
  async::spawn(runtime_->executor(), read_test_catalog(std::move(origin)), {"[runtime] ", "test component catalog"});
}

Task<void> Components::read_test_catalog(std::string origin) {
  // Held to the end of the coroutine, because mutex_, test_catalog_ and hooks_ are used after the
  // fetch has suspended.
  auto keep = keep_();
  Result<http::Client> client = manager_http_client();
  if (!client) {
    log::write("[runtime] ", "can't read the test component catalog: {}", client.error().full_text());
    co_return;
  }
  http::Request request;
  request.url = origin + "/components.json";
  Result<http::Response> answer = co_await client->fetch(std::move(request));
  // Starts out as the failure for the status and is replaced in two cases: a request that got no
  // answer puts its own error here, and a 200 puts the parsed list here. A 404 matches neither and
  // stays "HTTP 404".
  Result<std::vector<Component>> read = fail("HTTP " + std::to_string(answer ? answer->status : 0));
  if (!answer) read = fail(answer.error());
  else if (answer->status == 200) read = components::test_catalog_components(answer->body, origin);
  if (!read) {
    log::write("[runtime] ", "can't read the test component catalog at {}: {}", origin, read.error().full_text());
    co_return;
  }
  log::write("[runtime] ", "the test component catalog at {} lists {} components", origin, read->size());
  {
    // The lock ends with this block, before the hook below is called. A hook that came back into
    // list_components would lock mutex_ a second time on the same thread, which std::mutex doesn't
    // allow.
    std::lock_guard lock(mutex_);
    test_catalog_ = std::move(*read);
  }
  if (hooks_.changed) hooks_.changed();
}

// Gives a copy, so callers can go through the entries without the lock while read_test_catalog
// swaps the list. What decides is whether test_catalog_ is set, not whether it has entries: a test
// catalog read as an empty list still replaces the build's.
std::vector<Component> Components::catalog_entries() const {
  {
    std::lock_guard lock(mutex_);
    if (test_catalog_) return *test_catalog_;
  }
  const std::span<const Component> all = components::all_components();
  return {all.begin(), all.end()};
}

std::vector<Component> Components::platform_entries() const {
  std::vector<Component> out = catalog_entries();
  std::erase_if(out, [](const Component& c) { return c.platform != kPlatformTag; });
  return out;
}

std::optional<Component> Components::known_component(std::string_view id) const {
  const std::vector<Component> entries = catalog_entries();
  // Looked up in the local list, so the match is copied into the result before `entries` goes
  // away.
  const Component* known = components::component_for_id(entries, id);
  return known ? std::optional<Component>(*known) : std::nullopt;
}

std::optional<std::string> Components::known_component_label(std::string_view id) const {
  std::optional<Component> known = known_component(id);
  return known ? std::optional<std::string>(std::move(known->label)) : std::nullopt;
}

std::vector<ComponentRow> Components::list_components() const {
  const stdfs::path backends = places_.folders.backends_dir();
  const std::optional<stdfs::path> shipped = places_.folders.shipped_backends_dir();
  std::vector<ComponentRow> rows;
  const std::vector<Component> entries = catalog_entries();
  // The rows come from this platform's entries, while the entry name below is looked up in the
  // catalog for all platforms.
  for (Component& c : components::offered_components(platform_entries(), components::builtin_pinned_digests())) {
    const std::string entry = components::component_entry_name(entries, c.id);
    ComponentRow row;
    row.installed = components::installed_component_dir(backends, c.id, entry).has_value();
    // The shipped folder is looked at when the user's folder has no install. A component present
    // in both is therefore listed as installed without being marked as bundled.
    if (!row.installed && shipped && components::find_entry_dir(*shipped / c.id, entry)) {
      row.installed = row.bundled = true;
    }
    // `c` is moved from here, so everything that reads its id has to come before this line.
    row.component = std::move(c);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<Component> Components::offered_component(std::string_view id) const {
  for (Component& c : components::offered_components(platform_entries(), components::builtin_pinned_digests()))
    if (c.id == id) return std::move(c);
  return std::nullopt;
}

bool Components::component_installed(const Component& component) const {
  return installed_of_family(component).has_value();
}

std::optional<Component> Components::installed_of_family(const Component& component) const {
  // The family is derived from the id. An id without one gives none here, and component_installed
  // then answers false, whatever is on disk.
  std::optional<std::string> family = components::component_family(component.id);
  if (!family) return std::nullopt;
  return components::matching_components(places_.folders.backends_dir(), places_.folders.shipped_backends_dir(),
                                         *family, component.platform, catalog_entries());
}

Result<void> Components::can_fetch_component(const Component& component) const {
  // Checked before the running download, so a component without fixed digests is reported as
  // unknown even while another download runs. This is a check and takes no slot;
  // begin_component_download does that.
  if (!components::pin_component(component, components::builtin_pinned_digests())) {
    return fail(no_component(component.id));
  }
  if (downloads_.running()) return fail(Problem("downloadInProgress").into_error());
  return {};
}

Result<void> Components::install(std::string_view id) {
  const std::optional<Component> component = offered_component(id);
  // Both refusals come before the download slot is taken. Once begin_component_download has
  // succeeded, the slot has to be freed again, and spawn_component_install sees to that on each of
  // its paths.
  if (!component) return fail(no_component(std::string(id)));
  if (!runtime_) return fail(no_component_runtime());
  ZQV_TRY(async::CancelToken token, begin_component_download(*component));
  spawn_component_install(*component, std::move(token));
  return {};
}

Result<async::CancelToken> Components::begin_component_download(const Component& component) {
  DownloadPlan plan{component.id,
                    component.label,
                    component.kind == ComponentKind::runtime ? DownloadComponent::runtime : DownloadComponent::backend,
                    {}};
  // One size per file, in the component's own file order.
  for (const ComponentFile& file : component.files) plan.sizes.push_back(file.size);
  return downloads_.begin(plan);
}

// Expects the slot to be taken already by begin_component_download.
void Components::spawn_component_install(const Component& component, async::CancelToken token) {
  DownloadStatus initial = first_record(component);
  // Only archives checked against a digest fixed in this build are fetched.
  std::optional<Component> pinned = components::pin_component(component, components::builtin_pinned_digests());
  // No install will run on this path, so the slot is freed and a failed record published right
  // here. Otherwise the download would look as if it were still running.
  if (!pinned || !runtime_) {
    downloads_.end();
    // With a pinned component in hand, the missing runtime must be what led here.
    const Error why = pinned ? no_component_runtime() : no_component(component.id);
    downloads_.publish(final_record(initial, fail(why)));
    return;
  }
  // run_component_install takes its arguments by value, so its frame owns them and nothing in it
  // refers to this function's `component` after the return.
  auto install = run_component_install(std::move(*pinned), std::move(token), std::move(initial));
  async::spawn(runtime_->executor(), outcome_in_record(std::move(install), keep_()),
               {"[runtime] ", "component install"});
}

Task<Result<std::string>> Components::install_addon_runtime(Component wanted) {
  // An installed or shipped member of the family ends the call at once, with no download and no
  // need for a runtime. The id given back can therefore differ from `wanted.id`.
  if (std::optional<Component> found = installed_of_family(wanted)) co_return std::move(found->id);
  ZQV_CO_TRY(can_fetch_component(wanted));
  if (!runtime_) co_return fail(no_component_runtime());
  // There is a value to dereference here: can_fetch_component has just returned an error for a
  // component that can't be pinned.
  Component pinned = *components::pin_component(wanted, components::builtin_pinned_digests());
  ZQV_CO_TRY(async::CancelToken token, begin_component_download(pinned));
  // Progress reaches the page as for any component, and the outcome comes back here as well.
  Result<void> outcome;
  std::optional<std::string> stopped;
  try {
    outcome = co_await run_component_install(pinned, std::move(token), first_record(pinned));
  } catch (const std::exception& e) {
    stopped = e.what();
  }
  // An exception can leave run_component_install before it reaches its own `downloads_.end()`, so
  // the slot is freed here, and the caller gets an "io" problem instead of the exception.
  if (stopped) {
    downloads_.end();
    co_return fail(Problem("io").with_detail("the download stopped: " + *stopped).into_error());
  }
  if (!outcome) co_return fail(std::move(outcome).error());
  // The folders are looked at again rather than taking the install's word, and the answer is the
  // family's best match, as at the top.
  std::optional<Component> found = installed_of_family(wanted);
  if (!found) co_return fail(Problem("io").with_detail(wanted.id + " was downloaded but isn't there").into_error());
  co_return std::move(found->id);
}

// Needs a taken download slot and a non-null runtime_, which both callers check first. The order
// is: install, free the slot, rescan, publish the final record, then call the hooks.
Task<Result<void>> Components::run_component_install(Component component, async::CancelToken token,
                                                     DownloadStatus initial) {
  async::Runtime& runtime = *runtime_;
  const stdfs::path backends = places_.folders.backends_dir();
  Result<void> outcome;
  if (Result<http::Client> client = manager_http_client(); !client) {
    outcome = fail(Problem("network").with_detail(client.error().full_text()).into_error());
  } else {
    // `initial` is captured by copy, and each record is that copy with new progress, so the id,
    // label and kind are the same throughout.
    auto publish_progress = [this, initial](const Progress& progress) {
      DownloadStatus status = initial;
      status.progress = progress;
      downloads_.publish(std::move(status));
    };
    components::InstallContext context{
        {*client, runtime.blocking_pool()}, backends, places_.folders.downloads_dir_path()};
    auto install = components::install_component(context, component, std::move(token), publish_progress);
    outcome = co_await std::move(install);
  }
  // Reached after success and failure alike. From here another download can begin while this
  // coroutine still awaits the steps below, so the last record has to be checked before it is
  // reused.
  downloads_.end();

  if (outcome) {
    // Pruning comes before the scan, so installed_ doesn't name folders that were just removed.
    // The path and catalog are captured by value, since the work runs on the blocking pool.
    auto tidy = [backends, entries = catalog_entries()] {
      (void)components::prune_outdated_components(backends, entries);
      return components::scan_installed_components(backends, entries);
    };
    auto tidying = async::run_blocking(runtime.blocking_pool(), std::move(tidy));
    std::vector<std::string> installed = co_await std::move(tidying);
    {
      std::lock_guard lock(mutex_);
      installed_ = std::move(installed);
    }
    // A new backend may serve devices the others don't.
    if (component.kind == ComponentKind::backend) {
      // The probe is run for the caches it refreshes. Its result is ignored, so a failed probe
      // doesn't turn a finished install into a failed one.
      auto refresh = probe_hardware(true, std::nullopt);
      (void)co_await std::move(refresh);
    }
  }

  // The counts as last published, unless a new download has taken over since.
  std::optional<DownloadStatus> last = downloads_.last();
  // Suppose component A has finished and B has started since: the last record carries B's id, so
  // A's final record is built from A's first one, with its count of 0. Without this test A's
  // outcome would be published under B's id.
  if (!last || last->model_id != initial.model_id) last = initial;
  downloads_.publish(final_record(std::move(*last), outcome));
  // A failed install ends here, after its record is out, and calls no hooks.
  if (!outcome) {
    log::write("[runtime] ", "installing {} failed: {}", component.id, outcome.error().full_text());
    co_return outcome;
  }
  // A language runtime concerns the agent's configuration, not the model server, so neither the
  // restart nor the `changed` hook is called on this path.
  if (component.kind == ComponentKind::runtime) {
    auto refresh = [this] {
      // Hooks may be empty, and calling an empty std::function throws, so each is tested first.
      if (hooks_.refresh_agent_config) hooks_.refresh_agent_config();
    };
    auto refreshing = async::run_blocking(runtime.blocking_pool(), std::move(refresh));
    co_await std::move(refreshing);
    co_return outcome;
  }
  // A server that couldn't start may well start on the new build.
  if (hooks_.server_failed && hooks_.server_failed()) {
    if (hooks_.restart_local) hooks_.restart_local();
  } else if (hooks_.changed) {
    hooks_.changed();
  }
  co_return outcome;
}

Result<void> Components::check_removable(std::string_view id) const {
  // Just the component's own download blocks its removal; one for another id doesn't.
  if (downloads_.running_id() != id) return {};
  // An id the catalog doesn't know is named by the id itself.
  const std::string name = known_component_label(id).value_or(std::string(id));
  return fail(Problem("componentInstalling").with_str_param("name", name).into_error());
}

Task<Result<void>> Components::remove_component(std::string id, boost::asio::thread_pool& pool) {
  // An install that begins after this check removes the old folder itself first.
  ZQV_CO_TRY(check_removable(id));
  // `id` can be captured by reference because it lives in this coroutine's frame, which stays
  // suspended until the pool has finished the removal.
  auto remove = [this, &id] { return components::remove_dir_quiet(places_.folders.backends_dir(), id); };
  const Result<void> removed = co_await async::run_blocking(pool, std::move(remove));
  // When the folder can't be removed, nothing is refreshed or restarted.
  if (!removed) co_return removed;
  const std::optional<Component> known = known_component(id);
  // An id the catalog doesn't know isn't taken for a runtime and goes on to the steps for a
  // backend.
  if (known && known->kind == ComponentKind::runtime) {
    auto refresh = [this] {
      if (hooks_.refresh_agent_config) hooks_.refresh_agent_config();
    };
    co_await async::run_blocking(pool, std::move(refresh));
    co_return Result<void>{};
  }
  // A fresh probe, since the cached report may still list devices found through the removed
  // backend.
  auto refresh = probe_hardware(true, std::nullopt);
  (void)co_await std::move(refresh);
  std::function<std::optional<std::string>()> running_backend;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called after it is released, so the callback can use this object
    // itself.
    running_backend = local_.running_backend;
  }
  // The restart is for the case where the running server came from the removed component. On the
  // default build the callback gives none, which equals no id, so the status view is told instead.
  if (running_backend && running_backend() == id) {
    if (hooks_.restart_local) hooks_.restart_local();
  } else if (hooks_.changed) {
    hooks_.changed();
  }
  co_return Result<void>{};
}

void Components::set_local_server_facts(LocalServerFacts facts) {
  std::lock_guard lock(mutex_);
  // Replaces both callbacks together. A copy taken earlier under the lock stays usable by whoever
  // holds it.
  local_ = std::move(facts);
}

std::vector<std::pair<std::string, std::string>> Components::component_env() const {
  const components::ProvidedEnvironment provided = components::runtime_environment(
      places_.folders.backends_dir(), places_.folders.shipped_backends_dir(), platform_entries());
  std::vector<std::pair<std::string, std::string>> out;
  const std::string path_name = components::path_variable_name();
  // The pointer is null when the variable isn't set, and that is passed on as none rather than
  // made into a string.
  const char* current = std::getenv(path_name.c_str());
  if (std::optional<std::string> path = components::prepend_path_dirs(
          provided.bin_dirs, current ? std::optional<std::string>(current) : std::nullopt))
    out.emplace_back(path_name, std::move(*path));
  for (const auto& [name, value] : provided.env) out.emplace_back(name, value);
  return out;
}

}  // namespace zqv::runtime
