#include "apps/desktop/runtime_service.hpp"

#include <filesystem>
#include <system_error>

#include "apps/desktop/confirm.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/folders.hpp"
#include "apps/desktop/problems.hpp"
#include "codex-responses-shim/server/shim.hpp"
#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/secrets/libsecret_store.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/manager/api.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/dialogs.hpp"

namespace zqv::desktop {
namespace {

// The launch lines of this executable's own tool roles, in the agent's config.
std::map<std::string, runtime::home::McpLaunch> builtin_launches(const std::filesystem::path& data_dir) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::pair<std::string, std::string> app_dir{"ZQV_APP_DIR", text::path_text(data_dir)};
  std::map<std::string, runtime::home::McpLaunch> launches;
  launches["documents"] = {self, {"--documents"}, {}, std::nullopt};
  launches["skills"] = {self, {"--skills"}, {}, std::nullopt};
  for (const char* role : {"media", "schedule", "web", "mail"}) {
    launches[role] = {self, {std::string("--") + role}, {app_dir}, std::nullopt};
  }
  return launches;
}

// The dispatcher's questions in the desktop's dialog texts.
runtime::Confirmer dialog_confirmer(std::shared_ptr<Confirmer> confirmer) {
  return [confirmer](const runtime::Confirmation& question) {
    const auto value = [&](const char* key) {
      auto it = question.values.find(key);
      return it == question.values.end() ? std::string() : it->second;
    };
    ConfirmRequest request;
    if (question.kind == "endpoint") request = ConfirmEndpoint{value("origin")};
    else if (question.kind == "delete") request = ConfirmDelete{value("name")};
    else if (question.kind == "modelsDir") request = ConfirmModelsDir{value("path")};
    else if (question.kind == "deleteSkill") request = ConfirmDeleteSkill{value("name")};
    else if (question.kind == "mcpServer") request = ConfirmMcpServer{value("name"), value("command")};
    else return runtime::ConfirmAnswer::unavailable;
    return confirmer->confirm(request) == 0 ? runtime::ConfirmAnswer::yes : runtime::ConfirmAnswer::no;
  };
}

async::Task<CommandReply> runtime_call(Desktop& d, CommandArgs args) {
  auto method = args.text("method");
  if (!method) co_return args.argument_error("method", method.error().message());
  json::Value params = args.optional("params").value_or(json::Value::object());
  if (!runtime::is_runtime_method(*method)) {
    co_return problem_to_reply(Problem::bad_request_owned("unknown runtime method '" + *method + "'"));
  }
  // Confirmations wait for the person, so the call runs on the blocking pool.
  auto call = [manager = d.runtime_manager, confirmer = dialog_confirmer(d.confirmer), method = *method,
               params = std::move(params)]() -> Result<json::Value> {
    return runtime::runtime_api_call(*manager, confirmer, method, params);
  };
  Result<json::Value> answer = co_await async::run_blocking(d.runtime->blocking_pool(), std::move(call));
  if (!answer) co_return problem_to_reply(Problem::from_error(answer.error()));
  co_return CommandReply::value(json::to_compact(*answer));
}

// The folder dialog runs on the blocking pool; the choice goes to the
// manager's workspace check, and the accepted folder is the answer.
async::Task<CommandReply> pick_workspace(Desktop& d) {
  auto choose = [&app = d.app] {
    shell::FileDialogOptions options;
    options.mode = shell::FileDialogOptions::Mode::pick_folder;
    return shell::show_file_dialog(app, options);
  };
  std::optional<std::string> chosen = co_await async::run_blocking(d.runtime->blocking_pool(), std::move(choose));
  if (!chosen) co_return CommandReply::null();
  Result<std::filesystem::path> accepted = d.runtime_manager->choose_workspace(*chosen);
  if (!accepted) co_return problem_to_reply(Problem::from_error(accepted.error()));
  co_return CommandReply::value(shell::json_string(text::path_text(*accepted)));
}

}  // namespace

Result<void> setup_runtime_manager(Desktop& d) {
  ZQV_TRY(const std::filesystem::path agent_home, agent_home_root());
  // The app data folder is fixed here, before anything else touches it.
  std::optional<std::filesystem::path> earlier;
  if (auto dir = earlier_app_dir()) earlier = *dir;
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
  options.status_sink = [&d, &app = d.app](const runtime::RuntimeStatus& status) {
    if (auto text = json::write_compact(runtime::Event{status})) app.emit_all("runtime://event", std::move(*text));
    tray_follow_download(d, status.download);
  };
  options.route_sink = [state = shim_running->state](std::vector<shim::ShimRoute> routes) {
    state->set_routes(std::move(routes));
  };
  options.runtime = d.runtime.get();
  d.runtime_manager = runtime::Manager::create(std::move(options));

  d.commands.add_task("runtime_call", [&d](CommandArgs args) { return runtime_call(d, std::move(args)); });
  d.commands.add_task("pick_workspace", [&d](CommandArgs) { return pick_workspace(d); });
  d.shutdown.set(ShutdownStage::RuntimeManager, [shim_running] { shim_running->stop.stop(); });
  return {};
}

}  // namespace zqv::desktop
