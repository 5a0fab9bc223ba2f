#pragma once
// The runtime manager: the owners of the runtime's concerns, wired together,
// and what only the whole can say: the status view, the agent's
// environment and the configuration written into its home, and what a
// scheduled run may use.
//
//   ModelSettings  model_settings/   settings.json, remote models and keys, the source, workspaces, chats
//   Downloads      downloads/        the models folder's files: downloads, progress, deletion
//   Components     component_setup/  runtime components, the hardware report, diagnostics
//   LocalServer    local_server/     the local model server and its test requests
//   Usage          usage/            the usage counters and report
//   Addons         addon_setup/      installing, switching and removing add-ons
//
// Each owner's folder holds its header, its sources and, under detail/, the
// helpers only it uses; what several of them share sits beside this file.
// Each owner holds its own state behind its own mutex, which no caller
// touches. A mutex is never held across co_await, nor while a hook, a sink
// or another owner runs, with two exceptions that fix the order: an add-on
// change reads the settings while it holds the add-on lock (add-on lock,
// then settings lock), and a configuration write holds the manager's lock
// while it reads the settings, the served model and the components (the
// manager's lock first, then any other). Owners call only owners listed
// above them; what goes the other way (a settings change restarting the
// local server, an install refreshing the configuration) goes through the
// hooks the manager gives each owner.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/server/route.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/secrets/credential_store.hpp"
#include "zqv-records/folders/folders.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-runtime/home/agent_home.hpp"
#include "zqv-runtime/manager/addon_setup/addons.hpp"
#include "zqv-runtime/manager/component_setup/components.hpp"
#include "zqv-runtime/manager/downloads/downloads.hpp"
#include "zqv-runtime/manager/local_server/local_server.hpp"
#include "zqv-runtime/manager/model_settings/model_settings.hpp"
#include "zqv-runtime/manager/usage/usage.hpp"

namespace zqv::async {
class Runtime;
}
namespace zqv::shim {
class ShimState;
}

namespace zqv::runtime {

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
  // The built-in tool roles' launches; the "skills" one is pointed at the
  // skills index as it is at each write of the agent's configuration.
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
  // Stands in for stopping the local server where a model's files are about to go (tests).
  std::function<void()> local_stop;
  // The model hub that hub models are looked up on and fetched from.
  std::string hub_address = "https://huggingface.co";
  // Whether the agent knows a conversation (it opened, read or listed it);
  // none: every conversation counts as known.
  std::function<bool(std::string_view)> thread_known;
  // A conversation's own permissions were stored or removed; called on the
  // thread that stored them.
  std::function<void(std::string_view)> chat_permissions_changed;
};

// The agent's launch: its home, working folder and added environment.
using CodexLaunch = LaunchInfo;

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

// What a turn in one conversation may use (a scheduled check's, a chat
// app's, and the tool servers of a thread the window opens): that
// conversation's model and permissions, else the defaults, the enabled tool
// servers (as for a task run) and the two approval settings.
struct ChatRunContext {
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> mcp_servers;
  std::optional<std::string> model;
  bool online = false;
  bool change_files = false;
  bool tools = true;       // the person's skills and apps
  bool ask_tools = false;  // each asks before it runs
  CommandApproval command_approval = CommandApproval::ask;
  ToolApproval tool_approval = ToolApproval::allow;
};

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  // Reads "settings.json" (an unreadable file is set aside), converts an
  // older external source into a remote model, writes the agent's
  // configuration once and pushes the shim routes.
  static std::shared_ptr<Manager> create(ManagerOptions options);
  explicit Manager(ManagerOptions options);  // use create()

  // The owners themselves, for the `runtime_call` dispatcher and tests; the
  // rest of the app asks the manager for what it needs (below).
  ModelSettings& model_settings() { return settings_; }
  const ModelSettings& model_settings() const { return settings_; }
  Downloads& downloads() { return downloads_; }
  Components& components() { return components_; }
  LocalServer& local_server() { return local_; }
  const LocalServer& local_server() const { return local_; }
  Usage& usage() { return usage_; }
  Addons& addons() { return addons_; }

  const RuntimeFolders& folders() const { return options_.folders; }
  const std::filesystem::path& codex_home() const { return options_.codex_home; }
  // The workspaces the person saved, besides the agent's own.
  std::vector<std::filesystem::path> workspaces() const;

  // What the person picked in a dialog: a model file to add (its id), a
  // workspace (the folder as accepted), the models folder.
  Result<std::string> add_model_file(const std::filesystem::path& file);
  Result<std::filesystem::path> choose_workspace(const std::filesystem::path& folder);
  Result<void> set_models_dir(const std::filesystem::path& folder);
  // The models an earlier version's folder had to keep stay in use where
  // they are: the models folder points there unless the person chose one.
  Result<void> adopt_models_dir(const std::filesystem::path& folder);
  // Stops the running download; its partial files and record stay, so it resumes later.
  void pause_download();

  RuntimeStatus snapshot() const;
  std::uint64_t config_generation() const;
  CodexLaunch codex_env() const;
  // Whether the model chats use now takes pictures: a remote default model
  // marked for images, or the local model served with its vision projector.
  bool images_accepted() const;
  // For the scheduler; they never fail (unreadable files count as empty).
  TaskRunContext task_run_context() const;
  ChatRunContext chat_run_context(std::string_view thread) const;

  // Rewrites the agent's home; raises the generation; publishes.
  void refresh_codex_config();
  void report_sandbox(bool held);
  // Once, right after creation: stops a llama-server an earlier run left
  // behind, starts counting usage, makes every restart request restart the
  // local server, and brings the configured source up in the background.
  void launch_local_server();
  // At the app's end, from a plain thread (never a service thread): stops
  // the local server and saves the usage counters.
  void shutdown();

 private:
  // Writes the agent's home; answers a "providerScrubbed" notice for each
  // provider the writer took out of the person's configuration.
  Result<std::vector<Problem>> write_codex_config();
  // The agent's configuration follows a setting, and the status follows it.
  Result<void> agent_config_changed();
  // The routes, the agent's configuration and the status follow the remote models.
  Result<void> apply_models();
  void push_shim_routes();
  void publish();
  void settings_changed();
  // Whether config.toml names another model than the default these settings give.
  bool agent_model_outdated(const Settings& settings);
  void restart_local();
  async::Task<void> stop_for_files();
  void emit(const Event& event);
  std::shared_ptr<void> keep_alive();
  // Once, at creation: the shim's waiting list reaches the front end.
  void spawn_activity_relay();

  ManagerOptions options_;
  ModelSettings settings_;
  Usage usage_;
  Downloads downloads_;
  Components components_;
  LocalServer local_;
  Addons addons_;

  std::mutex config_write_mutex_;  // one configuration write at a time; guards the model below
  std::string written_model_;      // the model config.toml names since its last write
  std::atomic<std::uint64_t> config_generation_{0};
  std::atomic<std::uint64_t> tools_generation_{0};
  std::atomic<Sandbox> sandbox_{Sandbox::ready};
};

}  // namespace zqv::runtime
