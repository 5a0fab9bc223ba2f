#pragma once
// The updater inside the desktop app: the update state restored from the
// updates folder, its seven commands, its events to the main window and the
// tray, and the start-up task.

#include <functional>
#include <memory>
#include <span>

#include "apps/desktop/commands.hpp"
#include "zqv-core/base/result.hpp"

namespace zqv::desktop {

struct Desktop;
class Prefs;

// The seven update commands, as the page sees them.
std::span<const CommandDeclaration> update_command_list();

// Restores the update state, registers the update commands and starts the
// update task. Gives the tray's "Pause download": while the update downloads
// the tray's line is the update's, so it stops that download (the partial
// file stays and the next download resumes it), else `pause_runtime`. Fails
// only when the app data folder can't be found.
Result<std::function<void()>> setup_updates(Desktop& d, std::shared_ptr<Prefs> prefs,
                                            std::function<void()> pause_runtime);

}  // namespace zqv::desktop
