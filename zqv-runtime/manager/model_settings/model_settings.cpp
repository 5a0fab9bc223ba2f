// The settings file in memory, the settings the pages change, workspaces,
// the local model list and the per-conversation choices. The remote models,
// their keys and the model source are in model_settings_remote.cpp.
#include "zqv-runtime/manager/model_settings/model_settings.hpp"

#include <algorithm>

#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/paths.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-records/settings/list_edits.hpp"
#include "zqv-runtime/home/custom_models.hpp"
#include "zqv-runtime/home/workspace_check.hpp"
#include "zqv-runtime/manager/detail/endpoints.hpp"
#include "zqv-runtime/manager/model_settings/detail/hub_lookup.hpp"

namespace zqv::runtime {
namespace {

// Applied to connecting and to each GET as a whole, so the two requests of one lookup each have
// their own 30 seconds.
constexpr std::chrono::seconds kHubTimeout{30};

}  // namespace

// Absent and empty differ: no parameter gives the default change, while an empty string asks for
// the stored key to be removed.
KeyChange KeyChange::from_param(const std::optional<std::string>& given) {
  if (!given) return {};
  if (given->empty()) return {Kind::remove, {}};
  return {Kind::store, *given};
}

ModelSettings::ModelSettings(ModelSettingsPlaces places, ModelSettingsHooks hooks)
    : places_(std::move(places)), hooks_(std::move(hooks)) {}

// Works on local copies and takes the lock only to put the results in place. An edit made
// meanwhile through change() would be overwritten, so loading belongs before any other use.
void ModelSettings::load() {
  secrets::CredentialStore& store = *places_.credentials;
  const std::filesystem::path settings_path = places_.folders.settings_file_path();

  Settings settings = load_settings_file(settings_path);
  if (drop_address_user_info(settings)) {
    log::line("[models] ", "took a user name or password out of a model address in settings.json");
    // A failed save is only logged: the cleaned settings are used in memory anyway, and the next
    // load cleans the file again.
    if (Result<void> saved = save_settings_file(settings_path, settings); !saved) {
      log::write("[models] ", "couldn't save the settings: {}", saved.error().full_text());
    }
  }
  // Migrates a copy, which is adopted only once it is saved. After a failed save the unmigrated
  // settings stay in use, in step with the file, and the next load tries again.
  Settings migrated = settings;
  if (auto id = migrate_endpoint_models(migrated, new_model_id())) {
    if (Result<void> saved = save_settings_file(settings_path, migrated); !saved) {
      log::write("[models] ", "couldn't save the connected server as a model: {}", saved.error().full_text());
    } else {
      settings = std::move(migrated);
      // The older key moves to the new model's entry; on failure it stays put.
      if (auto legacy = store.get(kLegacyEndpointKeyEntry); legacy && *legacy) {
        // Stored under the new name before the old entry is removed, so a failure in between can't
        // lose the key.
        if (store.set(model_key_entry(*id), **legacy)) (void)store.remove(kLegacyEndpointKeyEntry);
      }
    }
  }
  std::optional<std::string> legacy_origin;
  // Read again after the migration, because a key that has just moved is no longer here. Only the
  // origin it is bound to is kept in memory, not the key.
  if (auto legacy = store.get(kLegacyEndpointKeyEntry); legacy && *legacy) {
    if (auto bound = read_bound_key(**legacy)) legacy_origin = bound->origin;
  }
  bool web_key = false;
  // A stored key of nothing but white space counts as none.
  if (auto web = store.get(kWebKeyEntry); web && *web) web_key = !text::trim(**web).empty();

  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  legacy_key_origin_ = std::move(legacy_origin);
  web_key_ = web_key;
}

Settings ModelSettings::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// One lock covers all three values, so the view can't mix states from before and after a change.
SettingsView ModelSettings::view() const {
  std::lock_guard lock(mutex_);
  return {settings_, legacy_key_origin_, web_key_};
}

std::vector<std::filesystem::path> ModelSettings::workspaces() const {
  std::lock_guard lock(mutex_);
  return settings_.workspaces;
}

std::filesystem::path ModelSettings::models_dir() const {
  std::lock_guard lock(mutex_);
  return places_.folders.models_dir_path(settings_);
}

// Edits a copy, saves it, and only then replaces the settings in memory, so a failing edit or save
// leaves them untouched. The lock is held throughout, which keeps two concurrent changes from
// losing one another. The edit therefore runs under the lock and must work on its argument alone,
// without calling methods that lock again.
Result<void> ModelSettings::change(const Edit& edit) {
  {
    std::lock_guard lock(mutex_);
    Settings next = settings_;
    ZQV_CHECK(edit(next));
    ZQV_CHECK(save_settings_file(places_.folders.settings_file_path(), next));
    settings_ = std::move(next);
  }
  // Called after the lock is released, so that the hook can read the settings through the locking
  // getters.
  if (hooks_.changed) hooks_.changed();
  return {};
}

Result<void> ModelSettings::set_runtime_settings(const RuntimeSettings& runtime) {
  const bool was_local = std::holds_alternative<LocalSource>(settings().source);
  ZQV_CHECK(change([&](Settings& s) -> Result<void> {
    s.runtime = runtime;
    return {};
  }));
  // Runtime settings concern the local server only, so with a remote source or none the change is
  // saved without touching the source.
  if (was_local && hooks_.source_changed) hooks_.source_changed();
  return {};
}

Result<void> ModelSettings::set_sampling(const std::optional<SamplingOverrides>& sampling) {
  ZQV_CHECK(change([&](Settings& s) -> Result<void> {
    s.sampling = sampling;
    return {};
  }));
  // Sampling counts for local and remote sources alike, so only the absence of a source skips the
  // hook.
  if (!std::holds_alternative<NoSource>(settings().source) && hooks_.source_changed) hooks_.source_changed();
  return {};
}

Result<void> ModelSettings::set_tool_approval(ToolApproval value) {
  ZQV_CHECK(change([&](Settings& s) -> Result<void> {
    s.tool_approval = value;
    return {};
  }));
  // The setting is already saved here: an error from the hook means the agent's configuration
  // didn't follow, not that the old value is back.
  return hooks_.agent_config_changed ? hooks_.agent_config_changed() : Result<void>{};
}

Result<void> ModelSettings::set_command_network(CommandNetwork value) {
  ZQV_CHECK(change([&](Settings& s) -> Result<void> {
    s.command_network = value;
    return {};
  }));
  return hooks_.agent_config_changed ? hooks_.agent_config_changed() : Result<void>{};
}

// Unlike the two setters above, this one doesn't call the agent configuration hook.
Result<void> ModelSettings::set_command_approval(CommandApproval value) {
  return change([&](Settings& s) -> Result<void> {
    s.command_approval = value;
    return {};
  });
}

Result<void> ModelSettings::set_codex_plugins(bool enabled) {
  ZQV_CHECK(change([&](Settings& s) -> Result<void> {
    s.codex_plugins = enabled;
    return {};
  }));
  if (hooks_.agent_config_changed) ZQV_CHECK(hooks_.agent_config_changed());
  // change() has already announced the saved setting; this second call lets listeners see the
  // state after the agent's configuration was updated. It is skipped when that update fails.
  if (hooks_.changed) hooks_.changed();
  return {};
}

Result<void> ModelSettings::set_web_settings(const WebSettings& web) {
  return change([&](Settings& s) -> Result<void> {
    s.web = web;
    return {};
  });
}

Result<void> ModelSettings::set_web_key(std::string_view key) {
  const std::string_view trimmed = text::trim(key);
  bool has_space = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    // Decodes whole characters, so white space outside ASCII is found too, such as a no-break
    // space pasted along with the key.
    const text::DecodedChar c = text::decode_at(trimmed, i);
    has_space = has_space || text::is_white_space(c.code_point);
    // Advances at least one byte, so a zero length from the decoder can't loop forever.
    i += std::max<std::size_t>(c.length, 1);
  }
  if (trimmed.empty() || trimmed.size() > 256 || has_space) {
    return fail(Problem::bad_request("that isn't a Tavily key").into_error());
  }
  // The key goes only to the credential store; this object merely remembers that there is one. The
  // flag is set after the store succeeds, so it never claims a key that failed to save.
  ZQV_CHECK(places_.credentials->set(kWebKeyEntry, trimmed));
  {
    std::lock_guard lock(mutex_);
    web_key_ = true;
  }
  // No settings changed, so change() wasn't involved and the hook has to be called here.
  if (hooks_.changed) hooks_.changed();
  return {};
}

Result<void> ModelSettings::remove_web_key() {
  // If the store refuses, the flag stays set and the key still counts as present.
  ZQV_CHECK(places_.credentials->remove(kWebKeyEntry));
  {
    std::lock_guard lock(mutex_);
    web_key_ = false;
  }
  if (hooks_.changed) hooks_.changed();
  return {};
}

Result<void> ModelSettings::set_chat_defaults(const ChatDefaults& defaults) {
  return change([&](Settings& s) -> Result<void> {
    s.chat_defaults = defaults;
    return {};
  });
}

Result<void> ModelSettings::set_models_dir(const std::optional<std::filesystem::path>& folder) {
  return change([&](Settings& s) -> Result<void> {
    s.models_dir = folder;
    return {};
  });
}

// Returns the folder as the check accepted it, which callers should use in place of the one they
// passed.
Result<std::filesystem::path> ModelSettings::choose_workspace(const std::filesystem::path& folder) {
  const std::filesystem::path own = places_.folders.workspace_dir_path();
  ZQV_TRY(std::filesystem::path accepted,
          home::check_workspace_folder(folder, places_.user_home, places_.codex_home, own));
  // The app's own workspace is always available, so it is accepted without being listed.
  if (fs::same_path(accepted, own)) return accepted;
  ZQV_CHECK(change([&](Settings& s) -> Result<void> {
    // Dropping before inserting moves a folder chosen again to the front instead of listing it
    // twice. The cut comes last, so with 64 folders listed a new one makes 65 and the one at the
    // far end falls off.
    drop_workspace(s.workspaces, accepted);
    s.workspaces.insert(s.workspaces.begin(), accepted);
    if (s.workspaces.size() > 64) s.workspaces.resize(64);
    return {};
  }));
  return accepted;
}

Result<void> ModelSettings::set_default_workspace(const std::optional<std::filesystem::path>& folder) {
  const bool own = folder && fs::same_path(*folder, places_.folders.workspace_dir_path());
  return change([&](Settings& s) -> Result<void> {
    if (folder && !own) {
      // Checked inside the edit, so the list can't change between the check and the save. Paths
      // are compared with same_path, not as text.
      const bool chosen = std::any_of(s.workspaces.begin(), s.workspaces.end(),
                                      [&](const std::filesystem::path& p) { return fs::same_path(p, *folder); });
      if (!chosen) {
        return fail(Problem("workspaceNotChosen").with_string_param("folder", text::path_text(*folder)).into_error());
      }
    }
    // The app's own folder is stored as no choice at all, the same as clearing the default.
    s.default_workspace = folder && !own ? folder : std::nullopt;
    return {};
  });
}

std::vector<ModelView> ModelSettings::all_models() const { return model_list(settings()); }

// Searches a list built afresh from a copy of the settings, so the result is the caller's own and
// doesn't follow later changes.
Result<ModelView> ModelSettings::find_model(std::string_view id) const {
  if (auto found = find_in_model_list(settings(), id)) return std::move(*found);
  return fail(Problem("modelUnknown").with_str_param("model", id).into_error());
}

Result<std::string> ModelSettings::model_display_name(std::string_view id) const {
  ZQV_TRY(ModelView model, find_model(id));
  return std::move(model.entry.display_name);
}

Result<std::string> ModelSettings::add_custom_model(const CustomModel& model) {
  ZQV_CHECK(change([&](Settings& s) -> Result<void> {
    // Keeps one entry per id: adding a model again replaces the old entry and moves it to the end
    // of the list.
    drop_custom_model(s.custom_models, model.id);
    s.custom_models.push_back(model);
    return {};
  }));
  return model.id;
}

Result<std::string> ModelSettings::add_model_file(const std::filesystem::path& file) {
  ZQV_TRY(CustomModel model, home::inspect_model_file(file));
  return add_custom_model(model);
}

Result<void> ModelSettings::update_custom_model(std::string_view id, const std::optional<std::string>& architecture,
                                                const std::optional<std::string>& display_name,
                                                const std::optional<std::uint64_t>& context_length) {
  return change([&](Settings& s) -> Result<void> {
    auto it =
        std::find_if(s.custom_models.begin(), s.custom_models.end(), [&](const CustomModel& m) { return m.id == id; });
    // An unknown id, or that of a built-in model, is no error: nothing is altered, though the
    // settings are still saved and announced.
    if (it == s.custom_models.end()) return {};
    // An absent architecture or context length clears the stored one, whereas an absent display
    // name leaves the old name, so callers must pass the first two each time.
    it->architecture = architecture;
    it->context_length = context_length;
    if (display_name) it->display_name = *display_name;
    return {};
  });
}

// Only the list entry goes; files on disk and the chosen source are left alone.
Result<void> ModelSettings::forget_custom_model(std::string_view id) {
  return change([&](Settings& s) -> Result<void> {
    drop_custom_model(s.custom_models, id);
    return {};
  });
}

async::Task<Result<CustomModel>> ModelSettings::find_hub_model(std::string repo, std::string pattern) const {
  http::ClientOptions options;
  options.timeouts.connect = kHubTimeout;
  ZQV_CO_TRY(http::Client client, http::Client::create(std::move(options)));
  // Holds the client by reference. That works because this coroutine awaits the whole lookup,
  // which keeps the client alive in its frame.
  HubGet get = [&client](std::string url) -> async::Task<Result<std::optional<http::Response>>> {
    http::Request request;
    request.url = std::move(url);
    request.timeouts.overall = kHubTimeout;
    ZQV_CO_TRY(http::ResponseStream stream, co_await client.open(std::move(request)));
    // Reads the body against the limit of 8 MiB; an empty result means it grew past that, and
    // hub_json reports it as too large.
    ZQV_CO_TRY(std::optional<std::string> body, co_await stream.read_within(kMaxHubAnswerBytes));
    if (!body) co_return std::optional<http::Response>();
    co_return http::Response{stream.status(), stream.headers(), std::move(*body), stream.url()};
  };
  // The qualifier is needed: inside the class, the plain name would find this method instead of
  // the free function.
  co_return co_await runtime::find_hub_model(places_.hub_address, std::move(repo), std::move(pattern), std::move(get));
}

// Read from disk at each call; the per-conversation choices aren't cached here and don't pass
// through change().
ChatsFile ModelSettings::chats() const { return read_chats_file(places_.folders.chats_file_path()); }

Result<void> ModelSettings::known_thread(std::string_view thread) const {
  // Without a hook to ask, every conversation counts as known.
  if (!hooks_.thread_known || hooks_.thread_known(thread)) return {};
  return fail(
      Problem("conversationUnknown").with_detail("no conversation '" + text::quoted_input(thread) + "'").into_error());
}

Result<void> ModelSettings::set_chat_model(std::string_view thread, std::string_view model) {
  ZQV_CHECK(known_thread(thread));
  // "local" stands for the local model and has no entry among the remote ones, so it skips the
  // lookup that refuses unknown ids.
  if (model != "local") ZQV_CHECK(remote_model(model));
  return chats_file_set_model(places_.folders.chats_file_path(), thread, model);
}

Result<void> ModelSettings::set_chat_image_model(std::string_view thread, std::string_view model) {
  ZQV_CHECK(known_thread(thread));
  ZQV_TRY(RemoteModel found, remote_model(model));
  // The model must exist and be meant for images; a chat model is refused before anything is
  // written.
  if (found.purpose != Purpose::image) {
    return fail(Problem::bad_request_owned("not an image model: " + text::quoted_input(model)).into_error());
  }
  return chats_file_set_image_model(places_.folders.chats_file_path(), thread, model);
}

Result<void> ModelSettings::set_chat_permissions(std::string_view thread,
                                                 const std::optional<ChatPermissions>& permissions) {
  // Forgetting a conversation's own permissions needs no conversation.
  if (permissions) ZQV_CHECK(known_thread(thread));
  ZQV_CHECK(chats_file_set_permissions(places_.folders.chats_file_path(), thread, permissions));
  // Told only after the file is written, so a listener that reads the permissions back finds the
  // new ones.
  if (hooks_.permissions_changed) hooks_.permissions_changed(thread);
  return ok();
}

}  // namespace zqv::runtime
