#pragma once
// The updater inside the desktop app: the update state restored from the
// updates folder, its seven commands, its events to the main window and the
// tray, and the start-up task.

#include "zqv-core/base/result.hpp"

namespace zqv::desktop {

struct Desktop;

// Restores the update state, registers the update commands and starts the
// update task. Fails only when the app data folder can't be found.
Result<void> setup_updates(Desktop& d);

}  // namespace zqv::desktop
