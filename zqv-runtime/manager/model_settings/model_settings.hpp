#pragma once
// The person's model settings as the runtime holds them: "settings.json" in
// memory, the remote models and their keys, the model source, the local
// model list (catalogue entries and custom models), workspaces and the
// per-conversation choices ("chats.json").
//
// Every change is made on a copy and committed only after the file was
// saved, so a failed save leaves memory (and any key stored for the change)
// as it was. The lock guards this owner's state alone: it is never held
// while a hook runs or another owner is called.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/secrets/credential_store.hpp"
#include "zqv-records/folders/folders.hpp"
#include "zqv-records/settings/chats.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-runtime/manager/model_list.hpp"

namespace zqv::runtime {

// A key argument with three states: leave the stored key, delete it, or store this text.
struct KeyChange {
  enum class Kind { unchanged, remove, store } kind = Kind::unchanged;
  std::string key;
  static KeyChange from_param(const std::optional<std::string>& given);
};

// What the rest of the runtime does after a change; each runs without the lock.
struct ModelSettingsHooks {
  // The status view changed.
  std::function<void()> changed;
  // The remote models changed: their routes, the agent's configuration and the status.
  std::function<Result<void>()> models_changed;
  // The agent's configuration follows the approvals, the network and the plugins.
  std::function<Result<void>()> agent_config_changed;
  // The model source or what it runs with changed: the local server starts again.
  std::function<void()> source_changed;
  // Whether the agent knows this conversation; none: every one counts as known.
  std::function<bool(std::string_view)> thread_known;
  // The conversation's own permissions were stored or removed.
  std::function<void(std::string_view)> permissions_changed;
};

struct ModelSettingsPlaces {
  RuntimeFolders folders;
  std::filesystem::path codex_home;
  std::optional<std::filesystem::path> user_home;
  std::shared_ptr<secrets::CredentialStore> credentials;
  std::string hub_address;  // the model hub that hub models are looked up on
};

// What the status view shows of the settings, read at one moment.
struct SettingsView {
  Settings settings;
  std::optional<std::string> legacy_key_origin;  // the older external server's key is bound to this
  bool web_key = false;
};

class ModelSettings {
 public:
  ModelSettings(ModelSettingsPlaces places, ModelSettingsHooks hooks);

  // Reads "settings.json" (an unreadable file is set aside), takes user
  // names and passwords out of model addresses and converts an older
  // external source into a remote model. Once, before anything else.
  void load();

  Settings settings() const;
  SettingsView view() const;
  const RuntimeFolders& folders() const { return places_.folders; }
  std::vector<std::filesystem::path> workspaces() const;
  // The "modelsDir" setting, else "models" under the runtime root.
  std::filesystem::path models_dir() const;

  // Remote models and their keys.
  Result<std::string> add_remote_model(const NewModel& model, const std::optional<std::string>& api_key);
  Result<RemoteModel> remote_model(std::string_view id) const;
  std::optional<std::string> endpoint_key(const RemoteModel& model) const;
  Result<std::optional<std::string>> reuse_model_key(std::string_view id, std::string_view url) const;
  Result<void> rename_model(std::string_view id, const std::optional<std::string>& name);
  Result<void> remove_remote_model(std::string_view id);
  Result<void> set_default_model(std::string_view id);
  Result<void> set_default_image_model(std::string_view id);
  // The key stored for the older external server, when it was stored for `origin`.
  std::optional<std::string> legacy_endpoint_key(std::string_view origin) const;

  // The model source and the older external server's key.
  Result<void> set_source(const Source& source, const KeyChange& key);
  // The source becomes none.
  Result<void> clear_source();
  // Whether the source runs this model.
  bool model_chosen(std::string_view id) const;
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
  // Downloads pin the folder: only through `Downloads::set_models_dir`.
  Result<void> set_models_dir(const std::optional<std::filesystem::path>& folder);

  // Workspaces.
  Result<std::filesystem::path> choose_workspace(const std::filesystem::path& folder);
  Result<void> set_default_workspace(const std::optional<std::filesystem::path>& folder);

  // The local model list (catalogue entries, then custom models).
  std::vector<ModelView> all_models() const;
  Result<ModelView> find_model(std::string_view id) const;  // else "modelUnknown" {model}
  Result<std::string> model_display_name(std::string_view id) const;
  Result<std::string> add_custom_model(const CustomModel& model);
  Result<std::string> add_model_file(const std::filesystem::path& file);
  Result<void> update_custom_model(std::string_view id, const std::optional<std::string>& architecture,
                                   const std::optional<std::string>& display_name,
                                   const std::optional<std::uint64_t>& context_length);
  Result<void> forget_custom_model(std::string_view id);
  // Looks one file of a model-hub repository up; `add_custom_model` records it.
  async::Task<Result<CustomModel>> find_hub_model(std::string repo, std::string pattern) const;

  // Per-conversation choices ("chats.json"); unreadable files count as empty.
  // Choices are kept only for a conversation the agent knows, else
  // "conversationUnknown"; taking permissions away is always allowed.
  ChatsFile chats() const;
  Result<void> set_chat_model(std::string_view thread, std::string_view model);
  Result<void> set_chat_image_model(std::string_view thread, std::string_view model);
  Result<void> set_chat_permissions(std::string_view thread, const std::optional<ChatPermissions>& permissions);

 private:
  using Edit = std::function<Result<void>(Settings&)>;
  // Applies `edit` to a copy, saves it, commits it and tells `changed`.
  Result<void> change(const Edit& edit);
  std::optional<RemoteModel> find_remote_locked(std::string_view id) const;
  // "conversationUnknown" for a conversation the agent hasn't named.
  Result<void> known_thread(std::string_view thread) const;

  const ModelSettingsPlaces places_;
  const ModelSettingsHooks hooks_;
  mutable std::mutex mutex_;  // guards everything below
  Settings settings_;
  std::optional<std::string> legacy_key_origin_;
  std::set<std::string> approved_addresses_;
  bool web_key_ = false;
};

}  // namespace zqv::runtime
