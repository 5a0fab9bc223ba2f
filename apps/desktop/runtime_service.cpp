#include "apps/desktop/runtime_service.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "apps/desktop/desktop.hpp"
#include "apps/desktop/events.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/media.hpp"
#include "apps/desktop/pickers.hpp"
#include "apps/desktop/problems.hpp"
#include "apps/desktop/runtime_confirmer.hpp"
#include "apps/desktop/ui_language.hpp"
#include "codex-responses-shim/server/shim.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/fs/program.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/secrets/libsecret_store.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-hub/known_threads.hpp"
#include "zqv-hub/thread_settings.hpp"
#include "zqv-runtime/home/builtin_servers.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-runtime/manager/data_move.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/dialogs.hpp"

namespace zqv::desktop {
namespace {

// The launch lines of this executable's own tool roles, in the agent's config.
// They name the app's launch path, which an update keeps: add-on tools'
// entries written today must still start after the next update.
std::map<std::string, runtime::home::McpLaunch> builtin_launches(const std::filesystem::path& data_dir) {
  const std::optional<std::filesystem::path> launch = zqv::fs::launch_program();
  if (!launch) return {};
  const std::filesystem::path& self = *launch;
  const std::pair<std::string, std::string> app_dir{"ZQV_APP_DIR", text::path_text(data_dir)};
  std::map<std::string, runtime::home::McpLaunch> launches;
  std::optional<std::filesystem::path> pdfium;
  if (std::optional<std::string> configured = env_value("ZQV_PDFIUM")) pdfium = std::filesystem::path(*configured);
  launches["documents"] =
      runtime::home::documents_launch({self, {"--documents"}, {}, std::nullopt}, pdfium, resources_dir());
  runtime::RuntimeFolders folders;
  folders.root = data_dir;
  launches["skills"] =
      runtime::home::skills_launch({self, {"--skills"}, {}, std::nullopt}, folders.addons_dir_path() / "skills.json");
  for (const char* role : {"media", "schedule", "web", "mail"}) {
    launches[role] = {self, {std::string("--") + role}, {app_dir}, std::nullopt};
  }
  // The sandboxed tools' host: each installed tool's entry adds its item.
  launches["tools"] = {self, {"--tools"}, {}, std::nullopt};
  return launches;
}

// End-to-end tests serve hub files from a local web server. Only a loopback
// address is taken, so the variable can't send downloads anywhere else.
std::optional<std::string> test_model_hub() { return url::test_origin_from_env("ZQV_TEST_MODEL_HUB", "[runtime] "); }

// And they serve a component catalog of their own, files and all, in place
// of this build's: again only from a loopback address.
std::optional<std::string> test_components() { return url::test_origin_from_env("ZQV_TEST_COMPONENTS", "[runtime] "); }

async::Task<dispatch::Reply> runtime_call(Desktop& d, std::shared_ptr<runtime::Manager> manager,
                                          const dispatch::Call& call) {
  Result<TableCall> read = read_table_call(call, json::Value::object());
  if (!read) co_return fail(std::move(read).error());
  if (std::optional<std::string> lang = page_language(call)) record_ui_language(d, *lang);
  // The page reaches only its own methods; the others serve the desktop.
  // Confirmations and file work go to the blocking pool; the manager stays while the call runs.
  runtime::Confirmer confirmer = dialog_confirmer(d.confirmer);
  std::string method = std::move(read->method);
  json::Value params = std::move(read->params);
  Result<json::Value> answer = co_await runtime::runtime_page_call(
      *manager, std::move(confirmer), d.runtime->blocking_pool(), std::move(method), std::move(params));
  co_return value_or_problem(std::move(answer));
}

// Carries the data an earlier version kept in its own folder into the
// current one; answers the earlier models folder when it had to stay.
std::optional<std::filesystem::path> move_earlier_data(const std::filesystem::path& earlier,
                                                       const std::filesystem::path& current) {
  Result<runtime::DataMoveReport> moved = runtime::move_legacy_data(earlier, current);
  for (const std::string& line : runtime::data_move_lines(earlier, current, moved)) log::line("[runtime] ", line);
  return moved ? moved->models_dir : std::nullopt;
}

}  // namespace

std::function<void()> runtime_download_pause(const std::shared_ptr<runtime::Manager>& manager) {
  return [weak = std::weak_ptr(manager)] {
    if (auto live = weak.lock()) live->pause_download();
  };
}

const Command<dispatch::Answer> kRuntimeCall{"runtime_call",
                                             dispatch::Mode::awaiting,
                                             // The longest method asks the person first, then works.
                                             {.params = table_command_params(R"("status")", true),
                                              .reply = dispatch::returns_by_method,
                                              .within = kDialogLimit}};

std::span<const CommandDeclaration> runtime_command_list() {
  static const std::vector<CommandDeclaration> list{kRuntimeCall};
  return list;
}

Result<std::shared_ptr<runtime::Manager>> setup_runtime_manager(Desktop& d,
                                                                std::shared_ptr<const hub::KnownThreads> threads,
                                                                std::shared_ptr<hub::ThreadSettings> settings) {
  ZQV_TRY(const std::filesystem::path agent_home, agent_home_root());
  // The app data folder is fixed here, before anything else touches it.
  std::optional<std::filesystem::path> earlier;
  if (Result<std::filesystem::path> dir = earlier_app_dir(); dir) {
    earlier = *dir;
  } else {
    // Nothing can have been left there that this start could find.
    log::write("[runtime] ", "couldn't find the earlier app folder: {}", dir.error().full_text());
  }
  std::optional<std::filesystem::path> earlier_models;
  if (earlier) earlier_models = move_earlier_data(*earlier, runtime::app_dir_path(agent_home));
  record_app_data_dir(choose_app_data_dir(agent_home, earlier));
  ZQV_TRY(const std::filesystem::path data_dir, app_data_dir());
  const std::string shim_key = crypto::random_hex(24);

  shim::ShimConfig shim_config;
  shim_config.shim_key = shim_key;
  ZQV_TRY(shim::RunningShim running, shim::start_shim(d.runtime->executor(), std::move(shim_config)));
  auto shim_running = std::make_shared<shim::RunningShim>(std::move(running));

  runtime::ManagerOptions options;
  options.folders.root = data_dir;
  options.folders.resources = resources_dir();
  options.folders.programs = runtime_programs_dir(options.folders.resources);
  options.codex_home = agent_home;
  if (auto home = env_value("HOME")) options.user_home = std::filesystem::path(*home);
  options.credentials = std::make_shared<secrets::LibsecretStore>();
  options.shim_address = shim_running->base_url();
  options.shim_key = shim_key;
  options.builtin_launches = builtin_launches(data_dir);
  if (auto hub = test_model_hub()) options.hub_address = *hub;
  // Every runtime event reaches the page; download progress also the tray.
  options.event_sink = [&d](const runtime::Event& event) {
    (void)send_event(d.app, kRuntimeEvent, event);
    if (const auto* status = std::get_if<runtime::RuntimeStatus>(&event)) tray_follow_download(d, status->download);
    if (const auto* download = std::get_if<runtime::DownloadStatus>(&event)) tray_follow_download(d, *download);
  };
  options.status_sink = [sink = options.event_sink](const runtime::RuntimeStatus& status) { sink(status); };
  options.route_sink = [state = shim_running->state](std::vector<shim::ShimRoute> routes) {
    state->set_routes(std::move(routes));
  };
  options.runtime = d.runtime.get();
  options.shim = shim_running->state;
  options.thread_known = [threads = std::move(threads)](std::string_view thread) { return threads->contains(thread); };
  options.chat_permissions_changed = [settings = std::move(settings)](std::string_view thread) {
    settings->changed(thread);
  };
  std::shared_ptr<runtime::Manager> manager = runtime::Manager::create(std::move(options));
  // Models the move had to leave behind stay in use where they are.
  if (earlier_models) {
    if (Result<void> set = manager->adopt_models_dir(*earlier_models); !set) {
      log::write("[runtime] ", "couldn't point the models folder at {}: {}", text::path_text(*earlier_models),
                 set.error().full_text());
    }
  }
  if (std::optional<std::string> origin = test_components()) manager->components().use_test_catalog(*origin);
  manager->launch_local_server();

  CommandGroup(d.commands, runtime_command_list())
      .add(kRuntimeCall,
           dispatch::awaiting([&d, manager](const dispatch::Call& call) { return runtime_call(d, manager, call); }));
  add_picker_commands(d, manager);
  add_media_commands(d, manager);
  d.shutdown.set(ShutdownStage::RuntimeManager, [shim_running, weak = std::weak_ptr(manager)] {
    // llama-server ends with the app in any case; this ends it cleanly.
    if (auto live = weak.lock()) live->shutdown();
    shim_running->stop.stop();
  });
  return manager;
}

}  // namespace zqv::desktop
