#include "zqv-runtime/manager/manager.hpp"

#include <algorithm>
#include <cstdlib>

#include "codex-responses-shim/server/routes.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-runtime/components/catalog_ops.hpp"
#include "zqv-runtime/home/refresh.hpp"
#include "zqv-runtime/home/workspace_check.hpp"
#include "zqv-runtime/manager/endpoints.hpp"
#include "zqv-runtime/manager/media_usage.hpp"
#include "zqv-runtime/manager/offered_models.hpp"
#include "zqv-runtime/manager/usage_store.hpp"

namespace zqv::runtime {
namespace {

// What the agent is told about the local model until a local server serves one.
constexpr std::string_view kNoModelLabel = "No model";
constexpr std::uint32_t kNoModelContext = 65536;

Error keychain_problem(const Error& error) {
  return Problem("keychain").with_detail(error.message()).into_error();
}

// The notice for each "chat" provider the configuration writer took out, in its order.
std::vector<Problem> scrubbed_provider_problems(const std::vector<std::string>& names) {
  std::vector<Problem> notices;
  for (const std::string& name : names) notices.push_back(Problem("providerScrubbed").with_str_param("name", name));
  return notices;
}

// For the callers that show no notices.
Result<void> without_notices(Result<std::vector<Problem>> written) {
  if (!written) return fail(std::move(written).error());
  return {};
}

Error model_unknown(std::string_view id) { return Problem("modelUnknown").with_str_param("model", id).into_error(); }

bool has_image_model(const Settings& settings) {
  return std::any_of(settings.models.begin(), settings.models.end(),
                     [](const RemoteModel& m) { return m.purpose == Purpose::image; });
}

// Not configured without a model source; a configured source is never
// shown as not configured.
ServerState normalised_phase(const ServerState& phase, const Settings& settings) {
  if (std::holds_alternative<NoSource>(settings.source)) return NotConfigured{};
  if (std::holds_alternative<NotConfigured>(phase)) return Stopped{};
  return phase;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

home::CatalogModel preset_entry(std::string_view label, std::string_view slug, std::string_view suffix,
                                std::string_view description) {
  return home::CatalogModel{std::string(slug), std::string(label) + std::string(suffix), std::string(description),
                            std::nullopt, std::nullopt};
}

}  // namespace

KeyChange KeyChange::from_param(const std::optional<std::string>& given) {
  if (!given) return {};
  if (given->empty()) return {Kind::remove, {}};
  return {Kind::store, *given};
}

Manager::Manager(ManagerOptions options) : options_(std::move(options)) {}

std::shared_ptr<Manager> Manager::create(ManagerOptions options) {
  auto manager = std::make_shared<Manager>(std::move(options));
  Manager& m = *manager;
  secrets::CredentialStore& store = *m.options_.credentials;
  const std::filesystem::path settings_path = m.options_.folders.settings_file_path();

  Settings settings = load_settings_file(settings_path);
  if (drop_address_user_info(settings)) {
    log::line("[models] ", "took a user name or password out of a model address in settings.json");
    if (Result<void> saved = save_settings_file(settings_path, settings); !saved) {
      log::write("[models] ", "couldn't save the settings: {}", saved.error().full_text());
    }
  }
  Settings migrated = settings;
  if (auto id = migrate_endpoint_models(migrated, new_model_id())) {
    if (Result<void> saved = save_settings_file(settings_path, migrated); !saved) {
      log::write("[models] ", "couldn't save the connected server as a model: {}", saved.error().full_text());
    } else {
      settings = std::move(migrated);
      // The older key moves to the new model's entry; on failure it stays put.
      if (auto legacy = store.get(kLegacyEndpointKeyEntry); legacy && *legacy) {
        if (store.set(model_key_entry(*id), **legacy)) (void)store.remove(kLegacyEndpointKeyEntry);
      }
    }
  }
  if (auto legacy = store.get(kLegacyEndpointKeyEntry); legacy && *legacy) {
    if (auto bound = read_bound_key(**legacy)) m.legacy_key_origin_ = bound->origin;
  }
  if (auto web = store.get(kWebKeyEntry); web && *web) m.web_key_ = !text::trim(**web).empty();
  m.usage_ = std::make_shared<UsageStore>(m.options_.folders.root, local_day_key());
  m.media_notes_ = std::make_shared<MediaNoteCache>();
  m.phase_ = normalised_phase(NotConfigured{}, settings);
  m.settings_ = std::move(settings);

  if (Result<void> written = without_notices(m.write_codex_config()); !written) {
    log::write("[runtime] ", "couldn't update Codex's config for the runtimes: {}", written.error().full_text());
  }
  m.restore_addons();
  m.push_shim_routes();
  m.spawn_activity_relay();
  return manager;
}

Settings Manager::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::uint64_t Manager::config_generation() const {
  std::lock_guard lock(mutex_);
  return config_generation_;
}

std::vector<std::filesystem::path> Manager::workspaces() const {
  std::lock_guard lock(mutex_);
  return settings_.workspaces;
}

bool Manager::images_accepted() const {
  std::lock_guard lock(mutex_);
  if (auto remote = find_remote_locked(effective_default_model(settings_))) return remote->vision;
  return served_model_ && served_model_->vision;
}

RuntimeStatus Manager::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_locked();
}

RuntimeStatus Manager::snapshot_locked() const {
  RuntimeStatus status;
  status.phase = phase_;
  status.active = active_;
  status.settings = settings_;
  status.api_key_origin = legacy_key_origin_;
  if (const auto* external = std::get_if<ExternalSource>(&settings_.source); external && legacy_key_origin_) {
    status.has_api_key = endpoint_origin(external->base_url) == legacy_key_origin_;
  }
  status.download = download_progress_;
  status.models_dir = options_.folders.models_dir_path(settings_);
  status.workspace = options_.folders.workspace_dir_path();

  ModelChoice local;
  local.id = "local";
  local.name = settings_.local_name;
  local.kind = "local";
  local.slug = std::string(shim::precise_model_name);
  local.state = std::string(server_state_label(phase_));
  status.models.push_back(std::move(local));
  for (const RemoteModel& model : settings_.models) {
    auto& list = model.purpose == Purpose::chat ? status.models : status.image_models;
    list.push_back(remote_model_status_entry(model));
  }
  status.default_model = effective_default_model(settings_);
  status.default_image_model = settings_.default_image_model;
  status.config_generation = config_generation_;
  status.tools_generation = tools_generation_;
  status.sandbox = sandbox_;
  status.web_key = web_key_;
  status.web_render = true;
  return status;
}

void Manager::publish() {
  if (!options_.status_sink) return;
  options_.status_sink(snapshot());
}

CodexLaunch Manager::codex_env() const {
  CodexLaunch launch;
  launch.codex_home = options_.codex_home;
  launch.workspace = options_.folders.workspace_dir_path();
  launch.env.emplace_back("CODEX_HOME", text::path_text(options_.codex_home));
  launch.env.emplace_back("ZQV_LOCAL_API_KEY", options_.shim_key);
  // Only the search path travels here; the components' other variables
  // reach the agent's shells through its configuration.
  const auto provided = component_env();
  if (!provided.empty() && provided.front().first == components::path_variable_name()) {
    launch.env.push_back(provided.front());
  }
  return launch;
}

Result<void> Manager::change_settings(const Edit& edit) {
  {
    std::lock_guard lock(mutex_);
    Settings next = settings_;
    ZQV_CHECK(edit(next));
    ZQV_CHECK(save_settings_file(options_.folders.settings_file_path(), next));
    settings_ = std::move(next);
    phase_ = normalised_phase(phase_, settings_);
  }
  publish();
  return {};
}

std::optional<RemoteModel> Manager::find_remote_locked(std::string_view id) const {
  for (const RemoteModel& model : settings_.models) {
    if (model.id == id) return model;
  }
  return std::nullopt;
}

Result<RemoteModel> Manager::remote_model(std::string_view id) const {
  std::lock_guard lock(mutex_);
  if (auto model = find_remote_locked(id)) return *model;
  return fail(model_unknown(id));
}

std::optional<std::string> Manager::endpoint_key(const RemoteModel& model) const {
  return shim::stored_model_key(*options_.credentials, model);
}

Result<std::optional<std::string>> Manager::reuse_model_key(std::string_view id, std::string_view url) const {
  ZQV_TRY(RemoteModel owner, remote_model(id));
  const auto owner_origin = endpoint_origin(owner.base_url);
  const auto url_origin = endpoint_origin(url);
  if (!owner_origin || !url_origin || *owner_origin != *url_origin) return std::optional<std::string>();
  return endpoint_key(owner);
}

Result<std::string> Manager::add_remote_model(const NewModel& request, const std::optional<std::string>& api_key) {
  ZQV_TRY(std::string name, validate_model_name(request.name));
  ZQV_TRY(std::string base_url, resolve_endpoint_base(request.provider, request.base_url));
  const std::string upstream(text::trim(request.model));
  if (upstream.empty()) return fail(Problem::bad_request("which model, as the server names it").into_error());
  const std::optional<std::string> origin = endpoint_origin(base_url);
  if (!origin) return fail(Problem("endpointBadUrl").with_str_param("url", base_url).into_error());
  if (request.purpose == Purpose::image) {
    const ModelService* service = request.provider ? provider_by_id(*request.provider) : nullptr;
    if (!service || !service->images) return fail(Problem("noImageModels").into_error());
  }

  std::optional<std::string> key;
  if (api_key && !text::trim(*api_key).empty()) {
    key = std::string(text::trim(*api_key));
  } else if (request.key_from) {
    ZQV_TRY(key, reuse_model_key(*request.key_from, base_url));
  }

  RemoteModel model;
  model.name = std::move(name);
  model.kind = request.kind;
  model.provider = request.provider;
  model.base_url = base_url;
  model.model = upstream;
  model.context_window = clamp_context_window(request.context_window);
  model.purpose = request.purpose;
  model.vision = request.purpose == Purpose::chat && request.vision.value_or(false);
  model.edits = request.purpose == Purpose::image && request.edits;
  {
    // An id already in use is drawn again, so a key entry is never shared.
    std::lock_guard lock(mutex_);
    do model.id = new_model_id();
    while (find_remote_locked(model.id));
  }

  const std::string entry = model_key_entry(model.id);
  if (key) {
    if (Result<void> stored = options_.credentials->set(entry, write_bound_key({*origin, *key})); !stored) {
      return fail(keychain_problem(stored.error()));
    }
  }
  Result<void> saved = change_settings([&](Settings& s) -> Result<void> {
    s.models.push_back(model);
    return {};
  });
  if (!saved) {
    if (key) (void)options_.credentials->remove(entry);  // the model was never added
    return fail(std::move(saved).error());
  }
  ZQV_CHECK(apply_models());
  return model.id;
}

async::Task<Result<std::vector<OfferedModel>>> Manager::offered_models(const ModelService* service, std::string address,
                                                                       std::optional<std::string> key,
                                                                       Purpose purpose) const {
  Result<http::Client> client = http::Client::create();
  if (!client) co_return fail(std::move(client).error());
  auto fetch = [&client](const std::string& url, const http::Headers& headers) {
    return probe_endpoint(*client, url, headers);
  };
  co_return co_await list_offered_models(service, address, std::move(key), purpose, std::move(fetch));
}

Result<void> Manager::rename_model(std::string_view id, const std::optional<std::string>& name) {
  std::optional<std::string> trimmed;
  if (name) {
    ZQV_TRY(trimmed, validate_model_name(*name));
  }
  if (id == "local") {
    return change_settings([&](Settings& s) -> Result<void> {
      s.local_name = trimmed;
      return {};
    });
  }
  if (!trimmed) return fail(Problem("modelNameInvalid").into_error());
  ZQV_CHECK(remote_model(id));
  return change_settings([&](Settings& s) -> Result<void> {
    auto it = std::find_if(s.models.begin(), s.models.end(), [&](const RemoteModel& m) { return m.id == id; });
    if (it == s.models.end()) return fail(model_unknown(id));
    it->name = *trimmed;
    return {};
  });
}

Result<void> Manager::remove_remote_model(std::string_view id) {
  ZQV_CHECK(remote_model(id));
  ZQV_CHECK(change_settings([&](Settings& s) -> Result<void> {
    std::erase_if(s.models, [&](const RemoteModel& m) { return m.id == id; });
    if (s.default_model == id) s.default_model.reset();
    if (s.default_image_model == id) s.default_image_model.reset();
    return {};
  }));
  // Only once the model is gone from the saved settings. A key left behind
  // is used by no one, but the person should be able to find out why it stayed.
  if (Result<void> removed = options_.credentials->remove(model_key_entry(id)); !removed) {
    log::write("[models] ", "couldn't delete the key of the removed model {}: {}", id, removed.error().full_text());
  }
  return apply_models();
}

Result<void> Manager::set_default_model(std::string_view id) {
  if (id != "local") {
    ZQV_TRY(RemoteModel model, remote_model(id));
    if (model.purpose != Purpose::chat) {
      return fail(Problem::bad_request("an image model can't be a conversation's model").into_error());
    }
  }
  ZQV_CHECK(change_settings([&](Settings& s) -> Result<void> {
    s.default_model = std::string(id);
    return {};
  }));
  return apply_models();
}

Result<void> Manager::set_default_image_model(std::string_view id) {
  ZQV_TRY(RemoteModel model, remote_model(id));
  if (model.purpose != Purpose::image) return fail(Problem::bad_request("not an image model").into_error());
  return change_settings([&](Settings& s) -> Result<void> {
    s.default_image_model = std::string(id);
    return {};
  });
}

Result<void> Manager::set_source(const Source& source, const KeyChange& key) {
  if (const auto* local = std::get_if<LocalSource>(&source)) {
    const std::vector<CustomModel> custom = settings().custom_models;
    const bool known_custom =
        std::any_of(custom.begin(), custom.end(), [&](const CustomModel& c) { return c.id == local->model; });
    const auto& catalog = catalog::builtin_model_catalog().models;
    const bool known_entry = std::any_of(catalog.begin(), catalog.end(),
                                         [&](const ModelEntry& e) { return e.id == local->model; });
    if (!known_custom && !known_entry) return fail(model_unknown(local->model));
  }
  std::optional<std::string> origin;
  if (const auto* external = std::get_if<ExternalSource>(&source)) {
    ZQV_CHECK(normalize_endpoint_url(external->base_url));
    origin = endpoint_origin(external->base_url);
  }

  std::optional<std::string> stored_before;
  if (key.kind != KeyChange::Kind::unchanged) {
    if (key.kind == KeyChange::Kind::store && !origin) {
      return fail(Problem::bad_request("an API key needs an endpoint").into_error());
    }
    if (auto before = options_.credentials->get(kLegacyEndpointKeyEntry); before) stored_before = *before;
    Result<void> stored = key.kind == KeyChange::Kind::store
                              ? options_.credentials->set(kLegacyEndpointKeyEntry,
                                                          write_bound_key({*origin, std::string(text::trim(key.key))}))
                              : options_.credentials->remove(kLegacyEndpointKeyEntry);
    if (!stored) return fail(keychain_problem(stored.error()));
  }

  Result<void> saved = change_settings([&](Settings& s) -> Result<void> {
    s.source = source;
    return {};
  });
  if (!saved) {
    // Put the older key back so the store matches the settings that stayed.
    if (key.kind != KeyChange::Kind::unchanged) {
      if (stored_before) (void)options_.credentials->set(kLegacyEndpointKeyEntry, *stored_before);
      else (void)options_.credentials->remove(kLegacyEndpointKeyEntry);
    }
    return saved;
  }
  if (key.kind != KeyChange::Kind::unchanged) {
    std::lock_guard lock(mutex_);
    legacy_key_origin_ = key.kind == KeyChange::Kind::store ? origin : std::nullopt;
  }
  schedule_local_restart();
  return {};
}

std::optional<std::string> Manager::new_endpoint_address(const Source& source) const {
  const auto* external = std::get_if<ExternalSource>(&source);
  if (!external) return std::nullopt;
  std::optional<std::string> origin = endpoint_origin(external->base_url);
  if (!origin) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (const auto* current = std::get_if<ExternalSource>(&settings_.source)) {
    if (endpoint_origin(current->base_url) == origin) return std::nullopt;
  }
  return origin;
}

Result<std::optional<std::string>> Manager::check_endpoint_address(std::string_view url) const {
  ZQV_TRY(std::string normalised, normalize_endpoint_url(url));
  std::optional<std::string> origin = endpoint_origin(normalised);
  if (!origin) return fail(Problem("endpointBadUrl").with_str_param("url", normalised).into_error());
  std::lock_guard lock(mutex_);
  if (approved_addresses_.contains(*origin)) return std::optional<std::string>();
  for (const RemoteModel& model : settings_.models) {
    if (endpoint_origin(model.base_url) == origin) return std::optional<std::string>();
  }
  return origin;
}

void Manager::confirm_endpoint_address(const std::string& address) {
  std::lock_guard lock(mutex_);
  approved_addresses_.insert(address);
}

Result<void> Manager::set_runtime_settings(const RuntimeSettings& runtime) {
  const bool was_local = std::holds_alternative<LocalSource>(settings().source);
  ZQV_CHECK(change_settings([&](Settings& s) -> Result<void> {
    s.runtime = runtime;
    return {};
  }));
  if (was_local) schedule_local_restart();
  return {};
}

Result<void> Manager::set_sampling(const std::optional<SamplingOverrides>& sampling) {
  ZQV_CHECK(change_settings([&](Settings& s) -> Result<void> {
    s.sampling = sampling;
    return {};
  }));
  if (!std::holds_alternative<NoSource>(settings().source)) schedule_local_restart();
  return {};
}

Result<void> Manager::set_tool_approval(ToolApproval value) {
  ZQV_CHECK(change_settings([&](Settings& s) -> Result<void> {
    s.tool_approval = value;
    return {};
  }));
  return without_notices(write_codex_config());
}

Result<void> Manager::set_command_network(CommandNetwork value) {
  ZQV_CHECK(change_settings([&](Settings& s) -> Result<void> {
    s.command_network = value;
    return {};
  }));
  return without_notices(write_codex_config());
}

Result<void> Manager::set_command_approval(CommandApproval value) {
  return change_settings([&](Settings& s) -> Result<void> {
    s.command_approval = value;
    return {};
  });
}

Result<void> Manager::set_codex_plugins(bool enabled) {
  ZQV_CHECK(change_settings([&](Settings& s) -> Result<void> {
    s.codex_plugins = enabled;
    return {};
  }));
  ZQV_CHECK(write_codex_config());
  publish();
  return {};
}

Result<void> Manager::set_web_settings(const WebSettings& web) {
  return change_settings([&](Settings& s) -> Result<void> {
    s.web = web;
    return {};
  });
}

Result<void> Manager::set_web_key(std::string_view key) {
  const std::string_view trimmed = text::trim(key);
  bool has_space = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const text::DecodedChar c = text::decode_at(trimmed, i);
    has_space = has_space || text::is_white_space(c.code_point);
    i += std::max<std::size_t>(c.length, 1);
  }
  if (trimmed.empty() || trimmed.size() > 256 || has_space) {
    return fail(Problem::bad_request("that isn't a Tavily key").into_error());
  }
  ZQV_CHECK(options_.credentials->set(kWebKeyEntry, trimmed));
  {
    std::lock_guard lock(mutex_);
    web_key_ = true;
  }
  publish();
  return {};
}

Result<void> Manager::remove_web_key() {
  ZQV_CHECK(options_.credentials->remove(kWebKeyEntry));
  {
    std::lock_guard lock(mutex_);
    web_key_ = false;
  }
  publish();
  return {};
}

Result<void> Manager::set_chat_defaults(const ChatDefaults& defaults) {
  return change_settings([&](Settings& s) -> Result<void> {
    s.chat_defaults = defaults;
    return {};
  });
}

void Manager::report_sandbox(bool held) {
  {
    std::lock_guard lock(mutex_);
    sandbox_ = held ? Sandbox::ready : Sandbox::missing;
  }
  publish();
}

Result<std::filesystem::path> Manager::choose_workspace(const std::filesystem::path& folder) {
  const std::filesystem::path own = options_.folders.workspace_dir_path();
  ZQV_TRY(std::filesystem::path accepted,
          home::check_workspace_folder(folder, options_.user_home, options_.codex_home, own));
  if (same_path(accepted, own)) return accepted;
  ZQV_CHECK(change_settings([&](Settings& s) -> Result<void> {
    std::erase_if(s.workspaces, [&](const std::filesystem::path& p) { return same_path(p, accepted); });
    s.workspaces.insert(s.workspaces.begin(), accepted);
    if (s.workspaces.size() > 64) s.workspaces.resize(64);
    return {};
  }));
  return accepted;
}

Result<void> Manager::set_default_workspace(const std::optional<std::filesystem::path>& folder) {
  const bool own = folder && same_path(*folder, options_.folders.workspace_dir_path());
  return change_settings([&](Settings& s) -> Result<void> {
    if (folder && !own) {
      const bool chosen = std::any_of(s.workspaces.begin(), s.workspaces.end(),
                                      [&](const std::filesystem::path& p) { return same_path(p, *folder); });
      if (!chosen) {
        return fail(Problem("workspaceNotChosen").with_string_param("folder", text::path_text(*folder)).into_error());
      }
    }
    s.default_workspace = folder && !own ? folder : std::nullopt;
    return {};
  });
}

ChatsFile Manager::chats() const { return read_chats_file(options_.folders.chats_file_path()); }

Result<void> Manager::set_chat_model(std::string_view thread, std::string_view model) {
  if (model != "local") ZQV_CHECK(remote_model(model));
  return chats_file_set_model(options_.folders.chats_file_path(), thread, model);
}

Result<void> Manager::set_chat_image_model(std::string_view thread, std::string_view model) {
  ZQV_TRY(RemoteModel found, remote_model(model));
  if (found.purpose != Purpose::image) {
    return fail(Problem::bad_request_owned("not an image model: " + std::string(model)).into_error());
  }
  return chats_file_set_image_model(options_.folders.chats_file_path(), thread, model);
}

Result<void> Manager::set_chat_permissions(std::string_view thread, const std::optional<ChatPermissions>& permissions) {
  return chats_file_set_permissions(options_.folders.chats_file_path(), thread, permissions);
}

Result<std::vector<Problem>> Manager::write_codex_config() {
  std::lock_guard writing(config_write_mutex_);
  home::CodexHomeInput input;
  {
    std::lock_guard lock(mutex_);
    const std::string in_use = effective_default_model(settings_);
    input.model = find_remote_locked(in_use) ? remote_model_slug(in_use) : std::string(shim::precise_model_name);
    // The local presets describe what the local server serves now, if anything.
    const std::string_view local_label = served_model_ ? std::string_view(served_model_->label) : kNoModelLabel;
    input.context_window = served_model_ ? served_model_->context_window : kNoModelContext;
    input.max_context_window =
        served_model_ ? std::max(served_model_->max_context, served_model_->context_window) : kNoModelContext;
    input.vision = served_model_ && served_model_->vision;
    input.models.push_back(preset_entry(local_label, shim::precise_model_name, " \u00b7 Precise",
                                        "Tool-reliable sampling (Qwen's precise preset)."));
    input.models.push_back(preset_entry(local_label, shim::prose_model_name, " \u00b7 Prose",
                                        "Livelier sampling for drafting and brainstorming."));
    for (const RemoteModel& model : settings_.models) {
      if (model.purpose != Purpose::chat) continue;
      const std::string slug = remote_model_slug(model.id);
      input.models.push_back({slug, slug, "A model the person added; it keeps its server's sampling.",
                              model.context_window, model.vision});
    }
    input.tool_approval = settings_.tool_approval == ToolApproval::ask ? "prompt" : "approve";
    input.network_access = settings_.command_network == CommandNetwork::allow;
    input.plugins = settings_.codex_plugins;
    input.builtin_servers = options_.builtin_launches;
    if (auto media = input.builtin_servers.find("media"); media != input.builtin_servers.end()) {
      media->second.enabled = has_image_model(settings_);
    }
  }
  for (auto& [name, value] : component_env()) {
    if (name != components::path_variable_name()) input.shell_env[name] = std::move(value);
  }
  input.base_url = options_.shim_address + "/v1";
  input.memory_file = text::path_text(options_.folders.workspace_dir_path() / "memory.md");

  ZQV_TRY(home::RefreshOutcome outcome, home::refresh_agent_home(options_.codex_home, input));
  std::lock_guard lock(mutex_);
  if (outcome.restart_needed) ++config_generation_;
  else if (outcome.changed_without_restart) ++tools_generation_;
  return scrubbed_provider_problems(outcome.removed_providers);
}

void Manager::refresh_codex_config() {
  if (Result<void> written = without_notices(write_codex_config()); !written) {
    log::write("[runtime] ", "couldn't update Codex's config for the runtimes: {}", written.error().full_text());
  }
  {
    std::lock_guard lock(mutex_);
    ++config_generation_;
  }
  publish();
}

Result<void> Manager::apply_models() {
  push_shim_routes();
  ZQV_CHECK(write_codex_config());
  publish();
  return {};
}

void Manager::push_shim_routes() {
  if (!options_.route_sink) return;
  const std::vector<RemoteModel> models = settings().models;
  options_.route_sink(shim::remote_model_routes(models, [this](const RemoteModel& m) { return endpoint_key(m); }));
}

void Manager::schedule_local_restart() {
  if (options_.local_restart) options_.local_restart();
}

void Manager::stop_local_server() {
  if (options_.local_stop) options_.local_stop();
  else shutdown();
}

}  // namespace zqv::runtime
