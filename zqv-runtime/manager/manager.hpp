#pragma once
// The runtime manager: owns "settings.json" in memory, the remote models and
// their keys, workspaces, per-conversation choices, the agent's environment
// and configuration generation, and the status view the front end shows.
//
// Every settings change is made on a copy and committed only after the file
// was saved, so a failed save leaves memory (and any key stored for the
// change) as it was.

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
#include "zqv-core/base/result.hpp"
#include "zqv-core/secrets/credential_store.hpp"
#include "zqv-runtime/folders/folders.hpp"
#include "zqv-runtime/home/agent_home.hpp"
#include "zqv-runtime/manager/endpoints.hpp"
#include "zqv-runtime/settings/chats.hpp"
#include "zqv-runtime/settings/settings.hpp"
#include "zqv-runtime/state/offered_models.hpp"
#include "zqv-runtime/state/status.hpp"

namespace zqv::async {
class Runtime;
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
  std::map<std::string, home::McpLaunch> builtin_launches;
  // Each new status view; called without any lock held.
  std::function<void(const RuntimeStatus&)> status_sink;
  // The remote models' routes for the shim; replaced whole on each call.
  std::function<void(std::vector<shim::ShimRoute>)> route_sink;
  // Starts the local model server again for a changed source or sampling.
  std::function<void()> local_restart;
};

// A key argument with three states: leave the stored key, delete it, or store this text.
struct KeyChange {
  enum class Kind { unchanged, remove, store } kind = Kind::unchanged;
  std::string key;
  static KeyChange from_param(const std::optional<std::string>& given);
};

// The agent's launch: its home, working folder and added environment.
using CodexLaunch = LaunchInfo;

class Manager {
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
  std::vector<std::filesystem::path> workspaces() const;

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
  Result<std::vector<OfferedModel>> offered_models(const ModelService* service, std::string_view address,
                                                   const std::optional<std::string>& key, Purpose purpose) const;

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
  Result<void> set_chat_model(std::string_view thread, std::string_view model);
  Result<void> set_chat_image_model(std::string_view thread, std::string_view model);
  Result<void> set_chat_permissions(std::string_view thread, const std::optional<ChatPermissions>& permissions);

  // Rewrites the agent's home; raises the generation; publishes.
  void refresh_codex_config();

  // ==== local model server (manager/local_server.cpp) ====
  // ==== end local model server ====

  // ==== components and hardware (manager/components.cpp) ====
  // ==== end components and hardware ====

  explicit Manager(ManagerOptions options);  // use create()

 private:
  using Edit = std::function<Result<void>(Settings&)>;
  // Applies `edit` to a copy, saves it, commits it and publishes.
  Result<void> change_settings(const Edit& edit);
  Result<void> write_codex_config();
  Result<void> apply_models();
  void push_shim_routes();
  void publish();
  void schedule_local_restart();
  RuntimeStatus snapshot_locked() const;
  std::optional<RemoteModel> find_remote_locked(std::string_view id) const;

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

  // ==== local model server state ====
  // ==== end local model server state ====

  // ==== components and hardware state ====
  // ==== end components and hardware state ====
};

}  // namespace zqv::runtime
