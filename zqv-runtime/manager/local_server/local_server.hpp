#pragma once
// The local model server as the runtime runs it: its state and served model
// for the status view, the control that starts, restarts and stops it, the
// placement refit, the benchmark and the test requests through the shim.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-runtime/manager/component_setup/components.hpp"
#include "zqv-runtime/manager/keep_alive.hpp"
#include "zqv-runtime/manager/local_server/local_host.hpp"
#include "zqv-runtime/manager/model_settings/model_settings.hpp"

namespace zqv::async {
class Runtime;
}
namespace zqv::shim {
class ShimState;
}

namespace zqv::runtime {

class LocalServerControl;

// What the local server asks of the rest of the runtime; each runs without the lock.
struct LocalServerHooks {
  std::function<void()> changed;  // the status view changed
  // The agent's configuration describes the served model afresh; its notices.
  std::function<Result<std::vector<Problem>>()> served_model_changed;
  // The remote models' routes reach the shim again.
  std::function<void()> push_routes;
};

struct LocalServerPlaces {
  RuntimeFolders folders;
  std::shared_ptr<shim::ShimState> shim;  // the local server's upstream, its requests in flight
  std::string shim_address;
  std::string shim_key;
};

// A file of a model and its size in bytes.
struct FileOnDisk {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// What a model's fit is worked out from, read from the disk beforehand: its
// weights when every file it needs is present, and its vision projector
// when that is.
struct FitSubject {
  ModelView model;
  std::optional<FileOnDisk> weights;
  std::optional<FileOnDisk> projector;
};
// Looks at the model's files (blocking).
FitSubject read_fit_subject(const RuntimeFolders& folders, ModelView model, const std::filesystem::path& models_dir);

// The server's state for the status view, read at one moment.
struct ServerView {
  ServerState phase = NotConfigured{};
  std::optional<ModelFit> active;  // replaced with the phase
};

class LocalServer {
 public:
  LocalServer(LocalServerPlaces places, async::Runtime* runtime, ModelSettings& settings, Components& components,
              KeepAlive keep, LocalServerHooks hooks);
  ~LocalServer();

  // Once, before the first start: stops a llama-server an earlier run left
  // behind and hands the components the facts their diagnostics show.
  void prepare();
  // Shows "starting" when a source is set and brings it up in the background.
  void apply_source();
  // Stops the server and waits for it (20 s at most): "stopped", or
  // "notSetUp" without a source.
  async::Task<void> stop();
  // The same from a plain thread (the app's shutdown), never a service thread.
  void shutdown();
  // The chosen model's placements are measured afresh at a restart
  // ("benchNeedsModel" without a launch or a local model, "benchBusy").
  Result<void> refit();
  // Benchmarks the local model in the background ("benchNeedsModel",
  // "benchBusy"); the outcome shows in the diagnostics.
  Result<void> start_benchmark();
  std::optional<Problem> bench_problem() const;
  // One test request through the shim: to the local model ("zqv-precise"),
  // or to the model with this id ("local" or an added model).
  async::Task<Result<SmokeResult>> smoke();
  async::Task<Result<SmokeResult>> test_model(std::string id);
  // How the model would sit in memory with these runtime settings, as its
  // start would plan it: a model the person added is measured with
  // llama-fit-params, once for each file, device and shape (a slow program
  // run, at most 120 s). None where that can't be worked out.
  async::Task<std::optional<SlotsInfo>> model_fit(FitSubject subject, Hardware hardware, RuntimeSettings runtime);

  ServerView view() const;
  // The model the local server (or the outside server) serves now.
  std::optional<ModelFit> active_model() const;
  // What the agent's configuration says of the served model; none until one is served.
  std::optional<ServedModelInfo> served_model() const;
  // After a settings change: not configured without a source, and a
  // configured source never shows as not configured.
  void follow_settings(const Settings& settings);

 private:
  class Host;  // what the control sees of the runtime
  // Made on first use; null without a runtime to run it on.
  LocalServerControl* control();
  void set_state(ServerState state, std::optional<ModelFit> served);
  void set_served_model(const ServedModelInfo& served);
  void add_warning(Problem warning);

  const LocalServerPlaces places_;
  async::Runtime* const runtime_;
  ModelSettings& settings_;
  Components& components_;
  const KeepAlive keep_;
  const LocalServerHooks hooks_;

  mutable std::mutex mutex_;  // guards the three below
  ServerState phase_ = NotConfigured{};
  std::optional<ModelFit> active_;
  std::optional<ServedModelInfo> served_;

  std::once_flag control_once_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<LocalServerControl> control_;
};

}  // namespace zqv::runtime
