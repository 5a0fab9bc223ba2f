#pragma once
// The desktop app's shared state: what `run` makes at start, what the set-up
// step adds, and what commands and handlers reach. One per process; it lives
// on the stack of `run_desktop` for as long as the event loop runs.

#include <functional>
#include <memory>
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

struct Desktop {
  explicit Desktop(shell::App& app);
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

  // Made at start.
  std::shared_ptr<Dropped> dropped = std::make_shared<Dropped>();

  // Added by the set-up step, in its order; null until then.
  UiLangCell ui_lang;
  std::shared_ptr<Confirmer> confirmer;
  std::shared_ptr<Prefs> prefs;
  std::unique_ptr<shell::GlobalShortcuts> shortcuts;
  std::shared_ptr<TrayState> tray;
  std::shared_ptr<runtime::Manager> runtime_manager;
  std::shared_ptr<hub::Relay> relay;
  std::shared_ptr<mail::MailService> mail;

  // Set by the runtime manager when it exists: stops the active download and
  // keeps its partial files (the tray's "Pause download").
  std::function<void()> pause_download;
};

// True when any argument, the program path included, is exactly "--hidden".
bool launched_hidden(const std::vector<std::string>& args);

}  // namespace zqv::desktop
