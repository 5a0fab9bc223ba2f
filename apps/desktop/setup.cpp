#include "apps/desktop/setup.hpp"

#include "apps/desktop/agent_service.hpp"
#include "apps/desktop/app_commands.hpp"
#include "apps/desktop/build_info.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/gateway_service.hpp"
#include "apps/desktop/mail_service.hpp"
#include "apps/desktop/quick_ask.hpp"
#include "apps/desktop/runtime_service.hpp"
#include "apps/desktop/schedule_service.hpp"
#include "apps/desktop/ui_language.hpp"
#include "apps/desktop/update_service.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-hub/known_threads.hpp"
#include "zqv-hub/thread_settings.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::desktop {

// The services are built in this order, each from those before it. Each
// that runs in the background also registers its stop with `shutdown`.
Result<std::unique_ptr<Services>> setup_app(Desktop& d) {
  // The runtime manager and the Responses shim beside it. It fixes the app
  // data folder, so it comes before everything that keeps files there.
  // The conversations the agent has named, which the runtime keeps choices
  // for, and how often their permissions changed, which the agent follows.
  auto threads = std::make_shared<hub::KnownThreads>();
  auto settings = std::make_shared<hub::ThreadSettings>();
  ZQV_TRY(std::shared_ptr<runtime::Manager> manager, setup_runtime_manager(d, threads, settings));
  ZQV_TRY(const std::filesystem::path data_dir, app_data_dir());

  // The language the page showed last, until it says which it shows now.
  restore_ui_language(d, data_dir);

  // The mail service and the Mail page's command.
  ZQV_TRY(std::shared_ptr<mail::MailService> mail, setup_mail(d, data_dir));

  // The agent's relay: the app-server starts the first time it is needed.
  std::shared_ptr<hub::Relay> relay = setup_agent_relay(d, manager, threads, settings);

  // The chats: the hub service, which starts the gateway once a token is stored.
  ZQV_CHECK(setup_gateway(d, manager, relay, threads));

  // The preferences, and the quick-ask shortcut they ask for; the app runs on
  // without the shortcut.
  ZQV_TRY(std::shared_ptr<Prefs> prefs, Prefs::load(data_dir));
  register_prefs_commands(d, prefs);
  if (auto applied = apply_quick_ask_shortcut(d, prefs->get()); !applied) {
    log::line("quick-ask shortcut unavailable: ", applied.error().message());
  }

  // The tray's icon, in the language of the moment.
  ZQV_CHECK(d.tray->install(d));

  // The scheduler, after the tray so that its next-run label has a place.
  ZQV_CHECK(setup_schedule(d, manager, relay, mail));

  // The update state, its commands and the update task; the tray's pause
  // stops the update's download while one runs.
  ZQV_TRY(std::function<void()> pause_download, setup_updates(d, prefs, runtime_download_pause(manager)));

  // Which build this is.
  log::line("[quorlin] ", build_summary_text());

  // A start at login stays in the tray.
  if (launched_hidden(d.app.args())) {
    if (shell::Window* main = d.app.window("main")) main->hide();
  }
  return std::make_unique<Services>(
      Services{std::move(manager), std::move(mail), std::move(relay), std::move(prefs), std::move(pause_download)});
}

}  // namespace zqv::desktop
