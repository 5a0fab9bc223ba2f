#pragma once
// Runtime components and the hardware: this build's components (listing,
// installing, removing), the hardware report and its caches, graphics-card
// advice, the GPU memory check after a start, the diagnostics report, and
// what installed language runtimes add to the agent's environment.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/cancel.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-records/catalog/components.hpp"
#include "zqv-records/folders/folders.hpp"
#include "zqv-records/state/hardware.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-runtime/hardware/diagnostics.hpp"
#include "zqv-runtime/manager/downloads/downloads.hpp"
#include "zqv-runtime/manager/keep_alive.hpp"
#include "zqv-runtime/manager/model_settings/model_settings.hpp"
#include "zqv-runtime/server/device_list.hpp"

namespace zqv::async {
class Runtime;
}

namespace zqv::runtime {

// What the local model server's side contributes to the diagnostics.
struct ServerFacts {
  std::vector<std::string> argv;
  std::vector<std::string> log_lines;  // oldest first
  std::optional<json::Value> props;    // its "/props" answer, when one was had at once
  std::optional<ModelFit> active;      // none: the hook's active model
  std::optional<Problem> bench_error;  // none: the hook's last benchmark problem
  json::Value shim_stats;
  std::vector<std::string> secrets;  // never shown (the server's key)
};
struct LocalServerFacts {
  // The component whose llama-server runs now; none on the default build or when stopped.
  std::function<std::optional<std::string>()> running_backend;
  std::function<async::Task<ServerFacts>()> diagnostics;
};

// What the components ask of the rest of the runtime; each runs without the lock.
struct ComponentsHooks {
  std::function<void()> changed;  // the status view changed
  std::function<void()> restart_local;
  std::function<bool()> server_failed;  // whether the local server couldn't start
  // A language runtime came or went: the agent's configuration follows.
  std::function<void()> refresh_agent_config;
  // The served model and the last benchmark failure, for the diagnostics.
  std::function<std::optional<ModelFit>()> active_model;
  std::function<std::optional<Problem>()> bench_problem;
};

// Where the components' files are, and what the diagnostics name.
struct ComponentsPlaces {
  RuntimeFolders folders;
  std::filesystem::path codex_home;
  std::string shim_address;
  std::string shim_key;
};

class Components {
 public:
  Components(ComponentsPlaces places, async::Runtime* runtime, ModelSettings& settings, Downloads& downloads,
             KeepAlive keep, ComponentsHooks hooks);

  // For tests: the component catalog at `origin` (a loopback test origin)
  // in place of this build's, its files fetched from there. Read in the
  // background; this build's catalog serves until it is.
  void use_test_catalog(std::string origin);

  // This build's components that can be offered (their archives' digests
  // are fixed in the build), in catalog order, with their installed state.
  std::vector<ComponentRow> list_components() const;
  // The catalog's component with this id (this platform's first), offered or not.
  std::optional<Component> known_component(std::string_view id) const;
  // Its label; none for an id the catalog doesn't know.
  std::optional<std::string> known_component_label(std::string_view id) const;
  // The offered component with this id for this platform; none when there is none.
  std::optional<Component> offered_component(std::string_view id) const;
  // Whether this component, or a newer one of its family, is installed or shipped.
  bool component_installed(const Component& component) const;
  // The newest installed or shipped runtime of the component's family.
  std::optional<Component> installed_of_family(const Component& component) const;
  // Whether this component could be fetched now: its archives' digests are
  // fixed and no other download runs.
  Result<void> can_fetch_component(const Component& component) const;
  // Starts the offered component's download and install in the background.
  Result<void> install(std::string_view id);
  // Records a component's download like `Downloads::begin`, from its files.
  Result<async::CancelToken> begin_component_download(const Component& component);
  // Fetches, unpacks and marks the component in the background, then frees
  // the download slot that `begin_component_download` took for it. Progress
  // and the outcome arrive as download records.
  void spawn_component_install(const Component& component, async::CancelToken token);
  // The runtime an add-on needs: one of its family already there, else this
  // one fetched and installed. Gives the id of the installed component.
  async::Task<Result<std::string>> install_addon_runtime(Component wanted);
  // "componentInstalling" {name} while the component's own download or
  // install runs: it would end installed after all.
  Result<void> check_removable(std::string_view id) const;
  // Deletes the component's folder (on `pool`) and brings the runtime in
  // line; refused as `check_removable` says.
  async::Task<Result<void>> remove_component(std::string id, boost::asio::thread_pool& pool);

  // The hardware report: the cached one unless `fresh` (or none is cached).
  // Fails with "runtimeMissing" {path} when the default llama-server can't
  // list its devices, and with "cancelled" when the token is cancelled first.
  async::Task<Result<Hardware>> probe_hardware(bool fresh, std::optional<async::CancelToken> token);
  async::Task<Result<Hardware>> probe_hardware(bool fresh) { return probe_hardware(fresh, std::nullopt); }
  // The default llama-server's version from the last probe.
  std::optional<std::string> runtime_version() const;
  // Advice about an NVIDIA card the model server doesn't use; none when there is none.
  async::Task<std::optional<GpuOffer>> graphics_card_help();
  // Once, some seconds after a start: when a card is nearly full, `warn` gets
  // "sysmemFallback" {usedMib, totalMib} unless `still_current` says the
  // server was restarted or stopped meanwhile.
  void spawn_gpu_memory_probe(std::function<bool()> still_current, std::function<void(Problem)> warn);

  // The diagnostics report (what can't be had is null or empty).
  async::Task<Result<hardware::Diagnostics>> diagnostics();
  void set_local_server_facts(LocalServerFacts facts);

  // The program folders and variables installed language runtimes add to
  // the agent's environment, the search path first; empty without any.
  std::vector<std::pair<std::string, std::string>> component_env() const;

 private:
  // The catalog's entries for every platform, and for this one: this
  // build's, or the test catalog's once read.
  std::vector<Component> catalog_entries() const;
  std::vector<Component> platform_entries() const;
  async::Task<void> read_test_catalog(std::string origin);

  // Publishes progress and the final record, and gives the outcome too.
  async::Task<Result<void>> run_component_install(Component component, async::CancelToken token,
                                                  DownloadStatus initial);

  const ComponentsPlaces places_;
  async::Runtime* const runtime_;
  ModelSettings& settings_;
  Downloads& downloads_;
  const KeepAlive keep_;
  const ComponentsHooks hooks_;

  mutable std::mutex mutex_;  // guards everything below
  std::optional<Hardware> hardware_;
  std::optional<std::string> runtime_version_;
  // nvidia-smi's last answer, reused for a short while by the advice.
  std::optional<std::vector<server::GpuRow>> adapters_;
  std::chrono::steady_clock::time_point adapters_at_;
  std::vector<std::string> installed_;  // the last rescan of the components folder
  LocalServerFacts local_;
  std::optional<std::vector<Component>> test_catalog_;
};

}  // namespace zqv::runtime
