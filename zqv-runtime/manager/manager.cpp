/*
 * Wires the runtime's owners together and turns their state into three outputs: the status view,
 * the configuration in the agent's home, and the shim's routes. A settings change arrives through
 * a hook, reaches the local server, rewrites the agent's configuration if the default model moved,
 * and ends in a published status. Owners call back through lambdas that capture the manager, so
 * work begins in create, once construction is done and a shared pointer owns the object. The
 * configuration mutex serialises writes and guards the model name last written; the two generation
 * counters and the sandbox state are atomics that snapshots read without it.
 */
#include "zqv-runtime/manager/manager.hpp"

#include <algorithm>

#include "codex-responses-shim/server/routes.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-records/settings/list_edits.hpp"
#include "zqv-runtime/components/catalog_ops.hpp"
#include "zqv-runtime/home/refresh.hpp"
#include "zqv-runtime/manager/detail/endpoints.hpp"

namespace zqv::runtime {
namespace {

// What the agent is told about the local model until a local server serves one.
constexpr std::string_view kNoModelLabel = "No model";
// Used for both the current and the largest window while nothing is served, so the presets still
// carry a size.
constexpr std::uint32_t kNoModelContext = 65536;

// The notice for each "chat" provider the configuration writer took out, in its order.
std::vector<Problem> scrubbed_provider_problems(const std::vector<std::string>& names) {
  std::vector<Problem> notices;
  for (const std::string& name : names) notices.push_back(Problem("providerScrubbed").with_str_param("name", name));
  return notices;
}

// For the callers that show no notices.
Result<void> without_notices(Result<std::vector<Problem>> written) {
  // Success drops the list of notices, while a failure passes its error on unchanged.
  if (!written) return fail(std::move(written).error());
  return {};
}

bool has_image_model(const Settings& settings) {
  return std::any_of(settings.models.begin(), settings.models.end(),
                     [](const RemoteModel& m) { return m.purpose == Purpose::image; });
}

// Gives a copy, so the result doesn't depend on the settings it came from. The first entry with
// the id wins, and an id that matches none, such as the local model's, gives nullopt; callers take
// that as "not remote".
std::optional<RemoteModel> find_remote(const Settings& settings, std::string_view id) {
  for (const RemoteModel& model : settings.models) {
    if (model.id == id) return model;
  }
  return std::nullopt;
}

// The shown name is the label followed directly by the suffix, so the suffix brings its own
// spacing: "No model" and " · Precise" give "No model · Precise".
AgentCatalogEntry preset_entry(std::string_view label, std::string_view slug, std::string_view suffix,
                               std::string_view description) {
  return AgentCatalogEntry{std::string(slug), std::string(label) + std::string(suffix), std::string(description),
                           std::nullopt, std::nullopt};
}

ModelSettingsPlaces settings_places(const ManagerOptions& o) {
  return {o.folders, o.codex_home, o.user_home, o.credentials, o.hub_address};
}

}  // namespace

// Members are built in their declared order, which lets each owner take references to those before
// it: options first, then settings, and so on. Several hooks reach members built later, such as
// the settings hooks that use the local server, so no owner may call a hook from its constructor.
// The lambdas hold a plain pointer; background work holds the object alive through keep_alive
// instead.
Manager::Manager(ManagerOptions options)
    : options_(std::move(options)),
      settings_(settings_places(options_), {[this] { settings_changed(); }, [this] { return apply_models(); },
                                            [this] { return agent_config_changed(); }, [this] { restart_local(); },
                                            options_.thread_known, options_.chat_permissions_changed}),
      usage_(options_.folders.root, settings_, [this](const Event& event) { emit(event); }),
      downloads_(
          settings_, options_.runtime, options_.hub_address, [this] { return keep_alive(); },
          {[this](const Event& event) { emit(event); }, [this] { publish(); }, [this] { return stop_for_files(); }}),
      components_({options_.folders, options_.codex_home, options_.shim_address, options_.shim_key}, options_.runtime,
                  settings_, downloads_, [this] { return keep_alive(); },
                  {[this] { publish(); }, [this] { restart_local(); },
                   [this] { return std::holds_alternative<ServerError>(local_.view().phase); },
                   [this] { refresh_codex_config(); }, [this] { return local_.active_model(); },
                   [this] { return local_.bench_problem(); }}),
      local_({options_.folders, options_.shim, options_.shim_address, options_.shim_key}, options_.runtime, settings_,
             components_, [this] { return keep_alive(); },
             {[this] { publish(); }, [this] { return write_codex_config(); }, [this] { push_shim_routes(); }}),
      addons_({options_.folders, options_.codex_home, options_.builtin_launches}, settings_, components_,
              {[this] { refresh_codex_config(); }}) {}

std::shared_ptr<Manager> Manager::create(ManagerOptions options) {
  auto manager = std::make_shared<Manager>(std::move(options));
  Manager& m = *manager;
  // Loading comes first because the local server, the configuration write and the routes below all
  // read the settings.
  m.settings_.load();
  m.local_.follow_settings(m.settings_.settings());
  m.addons_.publish_skills_index();
  // A config.toml that can't be written (read-only, or a file the person
  // broke) doesn't stop the runtime: without a manager the window would have
  // no models, settings or add-ons to mend it with, and every later change of
  // models or settings writes the file again.
  if (Result<void> written = without_notices(m.write_codex_config()); !written) {
    log::write("[runtime] ", "couldn't update Codex's config for the runtimes: {}", written.error().full_text());
  }
  m.addons_.restore();
  m.push_shim_routes();
  m.spawn_activity_relay();
  return manager;
}

// Throws std::bad_weak_ptr unless a shared_ptr already owns the manager, so it can't be used
// during construction.
std::shared_ptr<void> Manager::keep_alive() { return shared_from_this(); }

std::uint64_t Manager::config_generation() const { return config_generation_; }

bool Manager::images_accepted() const {
  const Settings settings = settings_.settings();
  // A remote default decides alone, even when it takes no pictures and a local model with vision
  // is running. The local model counts only when the default isn't a known remote one, and with
  // nothing served the answer is false.
  if (auto remote = find_remote(settings, effective_default_model(settings))) return remote->vision;
  const std::optional<ServedModelInfo> served = local_.served_model();
  return served && served->vision;
}

// Settings and key details come from one view and agree with each other. The other owners are
// asked one after another with no common lock, so their parts may be from slightly different
// moments.
RuntimeStatus Manager::snapshot() const {
  const SettingsView view = settings_.view();
  const Settings& settings = view.settings;
  RuntimeStatus status;
  ServerView server = local_.view();
  status.phase = std::move(server.phase);
  status.active = std::move(server.active);
  status.settings = settings;
  status.api_key_origin = view.legacy_key_origin;
  // The key is reported only for the origin it belongs to: an external source on another origin
  // doesn't count as having one.
  if (const auto* external = std::get_if<ExternalSource>(&settings.source); external && view.legacy_key_origin) {
    status.has_api_key = endpoint_origin(external->base_url) == view.legacy_key_origin;
  }
  status.download = downloads_.last();
  status.models_dir = options_.folders.models_dir_path(settings);
  status.workspace = options_.folders.workspace_dir_path();

  // The local choice is listed first, ahead of the remote chat models, and is there even when no
  // server runs; its state then tells so.
  ModelChoice local;
  local.id = "local";
  local.name = settings.local_name;
  local.kind = "local";
  local.slug = std::string(shim::precise_model_name);
  // Reads the phase from the status, since the server view's own was moved out above.
  local.state = std::string(server_state_label(status.phase));
  status.models.push_back(std::move(local));
  for (const RemoteModel& model : settings.models) {
    auto& list = model.purpose == Purpose::chat ? status.models : status.image_models;
    list.push_back(remote_model_status_entry(model));
  }
  status.default_model = effective_default_model(settings);
  status.default_image_model = settings.default_image_model;
  status.config_generation = config_generation_;
  status.tools_generation = tools_generation_;
  status.sandbox = sandbox_;
  status.web_key = view.web_key;
  status.web_render = true;
  return status;
}

void Manager::publish() {
  // Without a sink the snapshot isn't built at all.
  if (!options_.status_sink) return;
  options_.status_sink(snapshot());
}

void Manager::emit(const Event& event) {
  if (options_.event_sink) options_.event_sink(event);
}

void Manager::settings_changed() {
  const Settings settings = settings_.settings();
  local_.follow_settings(settings);
  // config.toml names the model of every conversation that names none: it
  // follows each change of the default before anything else happens (a
  // local start that then fails included), so that such a conversation is
  // never answered by a model other than the one the page shows for it.
  if (agent_model_outdated(settings)) {
    if (Result<void> written = without_notices(write_codex_config()); !written) {
      log::write("[runtime] ", "couldn't give the agent its new default model: {}", written.error().full_text());
    }
  }
  publish();
}

// Takes and releases the lock itself. The write that may follow locks the same non-recursive
// mutex, so holding it across both would deadlock; a change in between does no harm, because the
// write reads the settings afresh.
bool Manager::agent_model_outdated(const Settings& settings) {
  std::lock_guard writing(config_write_mutex_);
  return written_model_ != default_model_slug(settings);
}

void Manager::report_sandbox(bool held) {
  sandbox_ = held ? Sandbox::ready : Sandbox::missing;
  publish();
}

CodexLaunch Manager::codex_env() const {
  CodexLaunch launch;
  launch.codex_home = options_.codex_home;
  launch.workspace = options_.folders.workspace_dir_path();
  launch.env.emplace_back("CODEX_HOME", text::path_text(options_.codex_home));
  launch.env.emplace_back("ZQV_LOCAL_API_KEY", options_.shim_key);
  // Only the search path travels here; the components' other variables
  // reach the agent's shells through its configuration.
  const auto provided = components_.component_env();
  // Looks at the first pair only, so this relies on the components listing the search path ahead
  // of their other variables.
  if (!provided.empty() && provided.front().first == components::path_variable_name()) {
    launch.env.push_back(provided.front());
  }
  return launch;
}

Result<std::vector<Problem>> Manager::write_codex_config() {
  // Taken before the settings are read: of two overlapping writes, the later one also reads later,
  // so older settings can't overwrite newer ones.
  std::lock_guard writing(config_write_mutex_);
  const Settings settings = settings_.settings();
  // The local presets describe what the local server serves now, if anything.
  const std::optional<ServedModelInfo> served = local_.served_model();
  home::CodexHomeInput input;
  input.model = default_model_slug(settings);
  const std::string_view local_label = served ? std::string_view(served->label) : kNoModelLabel;
  input.context_window = served ? served->context_window : kNoModelContext;
  // The largest window is never given below the current one: a served window of 65536 with a
  // maximum of 32768 yields 65536.
  input.max_context_window = served ? std::max(served->max_context, served->context_window) : kNoModelContext;
  input.vision = served && served->vision;
  input.models.push_back(preset_entry(local_label, shim::precise_model_name, " \u00b7 Precise",
                                      "Tool-reliable sampling (Qwen's precise preset)."));
  input.models.push_back(preset_entry(local_label, shim::prose_model_name, " \u00b7 Prose",
                                      "Livelier sampling for drafting and brainstorming."));
  added_model_entries(settings.models, input.models);
  input.tool_approval = settings.tool_approval == ToolApproval::ask ? "prompt" : "approve";
  input.network_access = settings.command_network == CommandNetwork::allow;
  input.plugins = settings.codex_plugins;
  input.builtin_servers = options_.builtin_launches;
  // Whatever add-on change came since the app started: the refresh reads the index.
  input.skills_index = addons_.skills_index_path();
  // The image tool server is switched on only while an image model is configured. The change is
  // made to this write's copy, so the launch options stay as they were.
  if (auto media = input.builtin_servers.find("media"); media != input.builtin_servers.end()) {
    media->second.enabled = has_image_model(settings);
  }
  for (auto& [name, value] : components_.component_env()) {
    if (name != components::path_variable_name()) input.shell_env[name] = std::move(value);
  }
  input.base_url = options_.shim_address + "/v1";
  input.memory_file = text::path_text(options_.folders.workspace_dir_path() / "memory.md");

  ZQV_TRY(home::RefreshOutcome outcome, home::refresh_agent_home(options_.codex_home, input));
  // Reached only after a successful write. After a failure the old name stays, so the next
  // settings change still finds the model outdated and tries again.
  written_model_ = input.model;
  // One write raises at most one counter, a needed restart taking precedence; a write that changed
  // nothing raises neither.
  if (outcome.restart_needed) ++config_generation_;
  else if (outcome.changed_without_restart) ++tools_generation_;
  return scrubbed_provider_problems(outcome.removed_providers);
}

void Manager::refresh_codex_config() {
  if (Result<void> written = without_notices(write_codex_config()); !written) {
    log::write("[runtime] ", "couldn't update Codex's config for the runtimes: {}", written.error().full_text());
  }
  // Raised even if the write failed or found no change. A write that needs a restart has raised it
  // already, so 5 can become 7: compare generations for difference, not for steps of one.
  ++config_generation_;
  publish();
}

Result<void> Manager::agent_config_changed() {
  ZQV_CHECK(without_notices(write_codex_config()));
  // The page follows the configuration's generation, which the write may have raised.
  publish();
  return {};
}

Result<void> Manager::apply_models() {
  // Routes go out before the configuration that names the models, and stay in place if the write
  // then fails; the status isn't published in that case.
  push_shim_routes();
  ZQV_CHECK(write_codex_config());
  publish();
  return {};
}

void Manager::push_shim_routes() {
  // With no remote models left the sink is still called, so that routes of removed ones are
  // replaced.
  if (!options_.route_sink) return;
  const std::vector<RemoteModel> models = settings_.settings().models;
  options_.route_sink(
      shim::remote_model_routes(models, [this](const RemoteModel& m) { return settings_.endpoint_key(m); }));
}

void Manager::restart_local() {
  if (options_.local_restart) options_.local_restart();
}

async::Task<void> Manager::stop_for_files() {
  if (options_.local_stop) {
    options_.local_stop();
    co_return;
  }
  co_await local_.stop();
}

std::vector<std::filesystem::path> Manager::workspaces() const { return settings_.workspaces(); }

Result<std::string> Manager::add_model_file(const std::filesystem::path& file) {
  return settings_.add_model_file(file);
}

Result<std::filesystem::path> Manager::choose_workspace(const std::filesystem::path& folder) {
  return settings_.choose_workspace(folder);
}

Result<void> Manager::set_models_dir(const std::filesystem::path& folder) { return downloads_.set_models_dir(folder); }

Result<void> Manager::adopt_models_dir(const std::filesystem::path& folder) {
  // A folder already set wins, and that counts as success.
  if (settings_.settings().models_dir) return {};
  return downloads_.set_models_dir(folder);
}

void Manager::pause_download() { downloads_.cancel(false, std::nullopt); }

void Manager::shutdown() {
  // The counters are saved after the server has stopped, so what is counted meanwhile is included.
  local_.shutdown();
  usage_.save();
}

void Manager::launch_local_server() {
  local_.prepare();
  if (options_.shim && options_.runtime) usage_.start(options_.shim, *options_.runtime, weak_from_this());
  // Replaces any restart hook given in the options. The hook is stored inside the manager, so a
  // strong pointer here would form a cycle and keep it from being destroyed; once the manager is
  // gone, a late call does nothing.
  options_.local_restart = [weak = weak_from_this()] {
    if (auto manager = weak.lock()) manager->local_server().apply_source();
  };
  local_.apply_source();
}

}  // namespace zqv::runtime
