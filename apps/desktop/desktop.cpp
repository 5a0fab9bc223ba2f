/*
 * Builds the app's shared state before set-up adds the services, and takes it down with the async
 * runtime first.
 */
#include "apps/desktop/desktop.hpp"

#include <algorithm>

#include "apps/desktop/folders/folders.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::desktop {

Desktop::Desktop(shell::App& app_handle, std::span<const CommandDeclaration> command_list)
    : app(app_handle),
      runtime(std::make_unique<async::Runtime>()),
      commands(*runtime, command_list),
      autostart(shell::AutostartConfig{
          std::string(kAppId), "Quorlin", {"--hidden"}, {"ZQV_HOME", "ZQV_CODEX_APP_SERVER", "ZQV_RUNTIME_DIR"}}),
      confirmer(std::make_shared<Confirmer>(app_handle, ui_lang)),
      tray(std::make_shared<TrayState>(app_handle)) {}

// Members are destroyed in reverse order of declaration, which would end the runtime after the
// state its tasks use; the reset here puts it first.
Desktop::~Desktop() { runtime.reset(); }

bool launched_hidden(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

}  // namespace zqv::desktop
