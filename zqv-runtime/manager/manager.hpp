#pragma once
// The runtime manager: owns "settings.json" in memory, the remote models and
// their keys, workspaces, per-conversation choices, the agent's environment
// and configuration generation, and the status view the front end shows.
//
// Every settings change is made on a copy and committed only after the file
// was saved, so a failed save leaves memory (and any key stored for the
// change) as it was.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codex-responses-shim/server/route.hpp"
#include "zqv-core/async/cancel.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/secrets/credential_store.hpp"
#include "zqv-records/folders/folders.hpp"
#include "zqv-records/settings/chats.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/state/hardware.hpp"
#include "zqv-records/state/offered_models.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-records/state/usage.hpp"
#include "zqv-runtime/home/agent_home.hpp"
#include "zqv-runtime/manager/endpoints.hpp"
#include "zqv-runtime/manager/model_list.hpp"

namespace zqv::async {
class Runtime;
}
namespace zqv::shim {
class ShimState;
}

namespace zqv::runtime::addons {
struct AddonContext;
struct InstallRequest;
}

namespace zqv::runtime {

class MediaNoteCache;
class UsageStore;

struct ManagerOptions {
  // Where background work (downloads, installs, the local server) runs; may
  // be null in tests that start none.
  async::Runtime* runtime = nullptr;
  RuntimeFolders folders;
  std::filesystem::path codex_home;  // the agent's home folder
  std::optional<std::filesystem::path> user_home;
  std::shared_ptr<secrets::CredentialStore> credentials;
  std::string shim_address;  // "http://127.0.0.1:<port>"
  std::string shim_key;
  std::map<std::string, home::McpLaunch> builtin_launches;
  // Each new status view; called without any lock held.
  std::function<void(const RuntimeStatus&)> status_sink;
  // Every other event (download progress, usage changed); called without any lock held.
  std::function<void(const Event&)> event_sink;
  // The remote models' routes for the shim; replaced whole on each call.
  std::function<void(std::vector<shim::ShimRoute>)> route_sink;
  // Starts the local model server again for a changed source or sampling.
  std::function<void()> local_restart;
  // The Responses shim: the local server's upstream, its requests in flight.
  std::shared_ptr<shim::ShimState> shim;
  // Stands in for `shutdown` where a model's files are about to go (tests).
  std::function<void()> local_stop;
  // The model hub that hub models are looked up on and fetched from.
  std::string hub_address = "https://huggingface.co";
};

// A key argument with three states: leave the stored key, delete it, or store this text.
struct KeyChange {
  enum class Kind { unchanged, remove, store } kind = Kind::unchanged;
  std::string key;
  static KeyChange from_param(const std::optional<std::string>& given);
};

// The agent's launch: its home, working folder and added environment.
using CodexLaunch = LaunchInfo;

// What a download fetches, for its first progress record: the model or
// component id, the first file's name, its kind, and every file's size.
struct DownloadPlan {
  std::string id;
  std::string file;
  DownloadComponent component = DownloadComponent::model;
  std::vector<std::uint64_t> sizes;
};

// What a scheduled task run may use: the folders the agent may write (its
// own workspace first), the enabled tool servers (without "schedule" and
// "documents"), the default model when it is a known remote one, and the
// two approval settings.
struct TaskRunContext {
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> mcp_servers;
  std::optional<std::string> model;
  CommandApproval command_approval = CommandApproval::ask;
  ToolApproval tool_approval = ToolApproval::allow;
};

// What a scheduled check in one conversation may use: that conversation's
// model and permissions, else the defaults.
struct ChatRunContext {
  std::vector<std::filesystem::path> folders;
  std::optional<std::string> model;
  bool online = false;
  bool change_files = false;
  CommandApproval command_approval = CommandApproval::ask;
};

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  // Reads "settings.json" (an unreadable file is set aside), converts an
  // older external source into a remote model, writes the agent's
  // configuration once and pushes the shim routes.
  static std::shared_ptr<Manager> create(ManagerOptions options);

  RuntimeStatus snapshot() const;
  Settings settings() const;
  std::uint64_t config_generation() const;
  CodexLaunch codex_env() const;
  const RuntimeFolders& folders() const { return options_.folders; }
  const std::filesystem::path& codex_home() const { return options_.codex_home; }
  async::Runtime* runtime() const { return options_.runtime; }
  std::vector<std::filesystem::path> workspaces() const;
  // Whether the model chats use now takes pictures: a remote default model
  // marked for images, or the local model served with its vision projector.
  bool images_accepted() const;

  // Remote models and their keys.
  Result<std::string> add_remote_model(const NewModel& model, const std::optional<std::string>& api_key);
  Result<RemoteModel> remote_model(std::string_view id) const;
  std::optional<std::string> endpoint_key(const RemoteModel& model) const;
  Result<std::optional<std::string>> reuse_model_key(std::string_view id, std::string_view url) const;
  Result<void> rename_model(std::string_view id, const std::optional<std::string>& name);
  Result<void> remove_remote_model(std::string_view id);
  Result<void> set_default_model(std::string_view id);
  Result<void> set_default_image_model(std::string_view id);
  // What a service (or, without one, the server at `address`) offers.
  // A task: it waits on the network without holding a thread.
  async::Task<Result<std::vector<OfferedModel>>> offered_models(const ModelService* service, std::string address,
                                                                std::optional<std::string> key, Purpose purpose) const;

  // The model source and the older external server's key.
  Result<void> set_source(const Source& source, const KeyChange& key);
  std::optional<std::string> new_endpoint_address(const Source& source) const;
  // The normalised address still to be confirmed, or none when it is known.
  Result<std::optional<std::string>> check_endpoint_address(std::string_view url) const;
  void confirm_endpoint_address(const std::string& address);

  // Settings.
  Result<void> set_runtime_settings(const RuntimeSettings& runtime);
  Result<void> set_sampling(const std::optional<SamplingOverrides>& sampling);
  Result<void> set_tool_approval(ToolApproval value);
  Result<void> set_command_network(CommandNetwork value);
  Result<void> set_command_approval(CommandApproval value);
  Result<void> set_codex_plugins(bool enabled);
  Result<void> set_web_settings(const WebSettings& web);
  Result<void> set_web_key(std::string_view key);
  Result<void> remove_web_key();
  Result<void> set_chat_defaults(const ChatDefaults& defaults);
  void report_sandbox(bool held);

  // Workspaces.
  Result<std::filesystem::path> choose_workspace(const std::filesystem::path& folder);
  Result<void> set_default_workspace(const std::optional<std::filesystem::path>& folder);

  // Per-conversation choices ("chats.json").
  ChatsFile chats() const;
  // For the scheduler; they never fail (unreadable files count as empty).
  TaskRunContext task_run_context() const;
  ChatRunContext chat_run_context(std::string_view thread) const;
  Result<void> set_chat_model(std::string_view thread, std::string_view model);
  Result<void> set_chat_image_model(std::string_view thread, std::string_view model);
  Result<void> set_chat_permissions(std::string_view thread, const std::optional<ChatPermissions>& permissions);

  // Rewrites the agent's home; raises the generation; publishes.
  void refresh_codex_config();

  // The local model list (catalogue entries, then custom models).
  std::vector<ModelView> all_models() const;
  Result<ModelView> find_model(std::string_view id) const;  // else "modelUnknown" {model}
  Result<std::string> model_display_name(std::string_view id) const;
  // The "modelsDir" setting, else "models" under the runtime root.
  std::filesystem::path models_dir() const;
  // Replaces the local server's state and publishes.
  void set_server_state(ServerState state);
  ServerState server_state() const;
  // Stores the latest progress (shown in the next status) and sends it as an event.
  void publish_download(DownloadStatus progress);

  // Downloads: one at a time. `download` starts a model's (kind 0 weights,
  // 1 vision projector) or a component's (kind 2 and more) in the background.
  Result<void> download(std::string_view id, std::uint32_t kind);
  // Records the running download and publishes its first progress; the
  // token is cancelled by `cancel_download`. "downloadInProgress" while one runs.
  Result<async::CancelToken> begin_download(const DownloadPlan& plan);
  // The running download's task ends; the next one may begin.
  void end_download();
  bool download_running() const;
  // The last progress record published, if any.
  std::optional<DownloadStatus> last_download() const;
  // Cancels the running download; without one, `discard` removes the model's partial files.
  void cancel_download(bool discard, const std::optional<std::string>& model);
  // Whether the model has files (complete or partial) in the models folder; true when unknown.
  bool model_files_on_disk(std::string_view id) const;
  Result<void> set_models_dir(const std::optional<std::filesystem::path>& folder);

  // Deletes a model's files from the models folder (a model used from its
  // own file is removed instead); the model stays listed.
  Result<void> delete_model_files(std::string_view id);
  // Forgets a custom model, deleting its file in the models folder.
  Result<void> remove_model(std::string_view id);
  // The source becomes none.
  Result<void> clear_source();
  // The model page's rows; without a hardware report no row has a fit.
  std::vector<ModelRow> catalog(const std::optional<Hardware>& hardware) const;
  // How a model would run under `runtime` on this hardware.
  Result<SlotsInfo> assess_model(std::string_view id, const RuntimeSettings& runtime, const Hardware& hardware) const;
  // Records one file of a model-hub repository as a custom model; answers its id.
  Result<std::string> add_hub_model(std::string_view repo, std::string_view pattern);

  // Usage counters ("usage.json"). A reply the shim finished is counted under
  // "local" or its remote model's id; saving merges what was counted into
  // the file and sends a usage event when it wrote (a failure is logged).
  void record_reply_usage(const shim::UsageEvent& event);
  void save_usage_file();
  // The report over 1 to 400 days up to today.
  usage::UsageReport usage_report(std::uint32_t days) const;
  Result<void> clear_usage();

  // The conversations waiting for a model slot, as a "queue" event.
  void publish_queue(std::vector<std::string> waiting);

  // Custom models.
  Result<std::string> add_custom_model(const CustomModel& model);
  Result<std::string> add_model_file(const std::filesystem::path& file);
  Result<void> update_custom_model(std::string_view id, const std::optional<std::string>& architecture,
                                   const std::optional<std::string>& display_name,
                                   const std::optional<std::uint64_t>& context_length);

  // The local model server (local_server.cpp).
  // Once, right after creation: stops a llama-server an earlier run left
  // behind, makes every restart request restart the local server, and
  // brings the configured source up in the background.
  void launch_local_server();
  // Shows "starting" when a source is set and brings it up in the background.
  void apply_source_task();
  // Stops the local server and waits for it: "stopped", or "notSetUp"
  // without a source.
  void shutdown();
  // The chosen model's placements are measured afresh at a restart
  // ("benchNeedsModel" without a launch or a local model, "benchBusy").
  Result<void> refit();
  // Benchmarks the local model in the background ("benchNeedsModel",
  // "benchBusy"); the outcome shows in the diagnostics.
  Result<void> start_benchmark();
  std::optional<Problem> bench_problem() const;
  // The model the local server (or the outside server) serves now.
  std::optional<ModelFit> active_model() const;
  // One test request through the shim: to the local model ("zqv-precise"),
  // or to the model with this id ("local" or an added model).
  Result<SmokeResult> smoke_local();
  Result<SmokeResult> test_model(std::string_view id);

  // Components and hardware (components.cpp).
  // This build's components that can be offered (their archives' digests
  // are fixed in the build), in catalog order, with their installed state.
  std::vector<ComponentRow> list_components() const;
  // The offered component with this id for this platform; none when there is none.
  std::optional<Component> offered_component(std::string_view id) const;
  // Whether this component, or a newer one of its family, is installed or shipped.
  bool component_installed(const Component& component) const;
  // The newest installed or shipped runtime of the component's family.
  std::optional<Component> installed_of_family(const Component& component) const;
  // Records a component's download like `begin_download`, from its files.
  Result<async::CancelToken> begin_component_download(const Component& component);
  // Whether this component could be fetched now: its archives' digests are
  // fixed and no other download runs.
  Result<void> can_fetch_component(const Component& component) const;
  // The runtime an add-on needs: one of its family already there, else this
  // one fetched and installed while the caller waits (a blocking thread).
  // Gives the id of the installed component.
  Result<std::string> install_addon_runtime(const Component& wanted);
  // Fetches, unpacks and marks the component in the background, then frees
  // the download slot that `begin_download` took for it. Progress and the
  // outcome arrive as download records.
  void spawn_component_install(const Component& component, async::CancelToken token);
  // Deletes the component's folder and brings the runtime in line.
  async::Task<Result<void>> remove_component(std::string id);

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

  // The diagnostics report (never fails; what can't be had is null or empty).
  async::Task<json::Value> diagnostics();
  // What the local model server's side contributes to the diagnostics.
  struct ServerFacts {
    std::vector<std::string> argv;
    std::vector<std::string> log_lines;  // oldest first
    std::optional<json::Value> props;    // its "/props" answer, when one was had at once
    std::optional<ModelFit> active;         // none: the manager's active model
    std::optional<Problem> bench_error;     // none: the manager's last benchmark problem
    json::Value shim_stats;
    std::vector<std::string> secrets;  // never shown (the server's key)
  };
  struct LocalServerFacts {
    // The component whose llama-server runs now; none on the default build or when stopped.
    std::function<std::optional<std::string>()> running_backend;
    std::function<async::Task<ServerFacts>()> diagnostics;
  };
  void set_local_server_facts(LocalServerFacts facts);

  // The program folders and variables installed language runtimes add to
  // the agent's environment, the search path first; empty without any.
  std::vector<std::pair<std::string, std::string>> component_env() const;

  // Add-ons (addons.cpp): what their operations need, read afresh, and the
  // lock that serialises their changes.
  addons::AddonContext addon_context() const;
  std::mutex& addon_mutex() const { return addon_mutex_; }
  // Once, at creation: the add-ons' traces in the registry, the agent's
  // configuration and the skills index brought in line (failures are logged).
  void restore_addons();
  // Fetches and checks the request's pack and tool, installs the runtime it
  // needs unless one is there, then records the add-on and its server entry.
  // Waits on the runtime: call it from a blocking thread.
  Result<void> install_addon_parts(const addons::InstallRequest& request);

  explicit Manager(ManagerOptions options);  // use create()

 private:
  using Edit = std::function<Result<void>(Settings&)>;
  // Applies `edit` to a copy, saves it, commits it and publishes.
  Result<void> change_settings(const Edit& edit);
  // Writes the agent's home; answers a "providerScrubbed" notice for each
  // provider the writer took out of the person's configuration.
  Result<std::vector<Problem>> write_codex_config();
  Result<void> apply_models();
  void push_shim_routes();
  void publish();
  void schedule_local_restart();
  void stop_local_server();
  // Whether the source runs this model.
  bool model_chosen(std::string_view id) const;
  // Stops the server and clears the source when it runs this model.
  Result<void> release_chosen_model(std::string_view id);
  RuntimeStatus snapshot_locked() const;
  std::optional<RemoteModel> find_remote_locked(std::string_view id) const;
  // Hands a non-status event to the event sink.
  void emit(const Event& event);
  // Once, at creation: the shim's waiting list reaches the front end.
  void spawn_activity_relay();

  // The running download: its cancellation and the flag that asks its task
  // to remove what it fetched.
  struct RunningDownload {
    async::CancelSource cancel;
    std::shared_ptr<std::atomic<bool>> discard;
  };
  struct DownloadTicket {
    async::CancelToken token;
    std::shared_ptr<std::atomic<bool>> discard;
  };
  // Records a new running download; "downloadInProgress" while one runs.
  Result<DownloadTicket> claim_download();

  ManagerOptions options_;
  mutable std::mutex mutex_;  // guards everything below
  Settings settings_;
  ServerState phase_ = NotConfigured{};
  std::optional<std::string> legacy_key_origin_;
  std::set<std::string> approved_addresses_;
  std::uint64_t config_generation_ = 0;
  std::uint64_t tools_generation_ = 0;
  bool web_key_ = false;
  Sandbox sandbox_ = Sandbox::ready;
  std::mutex config_write_mutex_;  // one configuration write at a time
  mutable std::mutex addon_mutex_;  // one add-on change at a time
  std::optional<DownloadStatus> download_progress_;  // the last one published

  // Never held together with `mutex_`.
  mutable std::mutex download_mutex_;
  std::optional<RunningDownload> running_download_;
  std::shared_ptr<UsageStore> usage_;  // behind its own lock
  std::shared_ptr<MediaNoteCache> media_notes_;  // behind its own lock

  // The local model server.
  class LocalHost;  // what the local server's control sees of the manager
  std::optional<ModelFit> active_;  // under `mutex_`, replaced with `phase_`
  // What the agent's configuration says of the served model; under `mutex_`.
  struct ServedModelConfig {
    std::string label;
    std::uint32_t context_window = 0;
    std::uint32_t max_context = 0;
    bool vision = false;
  };
  std::optional<ServedModelConfig> served_model_;
  std::once_flag local_once_;
  std::shared_ptr<LocalHost> local_host_;
  std::shared_ptr<class LocalServerControl> local_;
  // Made on first use; null without a runtime to run it on.
  LocalServerControl* local_server();
  void set_local_state(ServerState state, std::optional<ModelFit> served);

  // Components and hardware.
  struct HardwareCache;  // under `mutex_`
  static std::shared_ptr<HardwareCache> make_hardware_cache();
  std::shared_ptr<HardwareCache> hardware_cache_ = make_hardware_cache();
  // `self` keeps the manager alive while the install runs.
  // Publishes progress and the final record, and gives the outcome too.
  async::Task<Result<void>> run_component_install(std::shared_ptr<Manager> self, Component component,
                                                  async::CancelToken token, DownloadStatus initial);
};

}  // namespace zqv::runtime
