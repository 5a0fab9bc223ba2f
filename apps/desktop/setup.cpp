#include "apps/desktop/setup.hpp"

#include "apps/desktop/agent_service.hpp"
#include "apps/desktop/build_info.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/gateway_service.hpp"
#include "apps/desktop/quick_ask.hpp"
#include "apps/desktop/runtime_service.hpp"
#include "apps/desktop/schedule_service.hpp"
#include "apps/desktop/ui_language.hpp"
#include "apps/desktop/update_service.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/secrets/libsecret_store.hpp"
#include "apps/desktop/mail_service.hpp"
#include "zqv-mail/service.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::desktop {

// The services are made in this order; the numbered places are where the
// services of later subsystems go when they exist:
// Each that runs in the background also registers its stop with
// `desktop.shutdown`.
Result<void> setup_app(Desktop& d) {
  // 1. The interface language, empty ("en") until the front end sends one.
  d.ui_lang = std::make_shared<UiLang>();

  // 2. The runtime manager and the Responses shim beside it.
  ZQV_CHECK(setup_runtime_manager(d));
  ZQV_TRY(const std::filesystem::path data_dir, app_data_dir());
  // The language the page showed last, until it says which it shows now.
  if (auto saved = load_ui_language(data_dir)) d.ui_lang->set(std::move(*saved));

  // 5. The mail service: "mail" under the data folder, its secrets in the
  // keyring, the OAuth providers this build and the environment offer. It
  // opens "mail.db" for each operation, not now.
  const std::filesystem::path mail_dir = data_dir / "mail";
  d.mail = std::make_shared<mail::MailService>(
      mail_dir, mail::secret_store_over(std::make_shared<secrets::LibsecretStore>()),
      mail::oauth_providers_load(mail_dir));
  ZQV_CHECK(setup_mail_calls(d));

  // 7. Confirmations for the runtime and the chat channels.
  d.confirmer = std::make_shared<Confirmer>(d.app, d.ui_lang);

  // The agent's relay: the app-server starts the first time it is needed.
  setup_agent_relay(d);

  // 3. The chats: the hub service, which starts the gateway once a token is stored.
  ZQV_CHECK(setup_gateway(d));

  // 8. Preferences.
  ZQV_TRY(d.prefs, Prefs::load(data_dir));

  // 9. The quick-ask shortcut; the app runs on without it.
  if (auto applied = apply_quick_ask_shortcut(d, d.prefs->get()); !applied) {
    log::line("quick-ask shortcut unavailable: ", applied.error().message());
  }

  // 11-12. The tray, in the language of the moment.
  d.tray = std::make_shared<TrayState>(d.app, d.ui_lang->get());
  ZQV_CHECK(d.tray->install(d));

  // 4 and 13. The scheduler, after the tray so that its next-run label has a place.
  ZQV_CHECK(setup_schedule(d));

  // 14, 16. The update state, its commands and the update task.
  ZQV_CHECK(setup_updates(d));

  // 15. Which build this is.
  log::line("[quorlin] ", build_summary_text());

  // 17. A start at login stays in the tray.
  if (launched_hidden(d.app.args())) {
    if (shell::Window* main = d.app.window("main")) main->hide();
  }
  return ok();
}

}  // namespace zqv::desktop
