#pragma once
// The desktop app's shared state. `Desktop` is what `run_desktop` makes
// before the event loop starts, each member whole from the start; the
// set-up step adds `Services`, the long-lived services it builds once the
// main window exists, all of them at once. One per process; it lives on the
// stack of `run_desktop` for as long as the event loop runs.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "apps/desktop/commands.hpp"
#include "apps/desktop/confirm.hpp"
#include "apps/desktop/drops.hpp"
#include "apps/desktop/i18n.hpp"
#include "apps/desktop/prefs.hpp"
#include "apps/desktop/shutdown.hpp"
#include "apps/desktop/tray.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-shell/autostart.hpp"
#include "zqv-shell/shortcut.hpp"

namespace zqv::shell {
class App;
}
namespace zqv::runtime {
class Manager;
}
namespace zqv::hub {
class Relay;
}
namespace zqv::mail {
class MailService;
}

namespace zqv::desktop {

// What the set-up step builds (setup.hpp), in the order it builds them; it
// exists only with every member set, and lives as long as the app.
struct Services {
  std::shared_ptr<runtime::Manager> runtime_manager;
  std::shared_ptr<mail::MailService> mail;
  std::shared_ptr<hub::Relay> relay;
  std::shared_ptr<Prefs> prefs;
  // The tray's "Pause download": stops the active download (the update's
  // while one runs, else the runtime's) and keeps its partial files.
  std::function<void()> pause_download;
};

struct Desktop {
  // `command_list` is every command the registry may enter (command_list.hpp).
  Desktop(shell::App& app, std::span<const CommandDeclaration> command_list);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  shell::App& app;
  // Made first and stopped first (in the destructor), so no task outlives the
  // state below.
  std::unique_ptr<async::Runtime> runtime;
  CommandRegistry commands;
  Shutdown shutdown;
  shell::Autostart autostart;
  std::shared_ptr<Dropped> dropped = std::make_shared<Dropped>();
  // The interface language: "en" until set-up restores the saved one or the
  // page says which it shows.
  UiLangCell ui_lang = std::make_shared<UiLang>();
  // Confirmations for the runtime and the chat channels, in that language.
  std::shared_ptr<Confirmer> confirmer;
  // The app's global shortcuts; set-up grabs the quick-ask one.
  shell::GlobalShortcuts shortcuts;
  // The tray's state; set-up shows its icon.
  std::shared_ptr<TrayState> tray;

  // Set once set-up has built all of it; the main thread's handlers, which
  // run only after set-up, find it there.
  std::unique_ptr<const Services> services;
};

// True when any argument, the program path included, is exactly "--hidden".
bool launched_hidden(const std::vector<std::string>& args);

}  // namespace zqv::desktop
