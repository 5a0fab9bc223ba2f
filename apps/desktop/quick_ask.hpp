#pragma once
// Quick ask: a small always-on-top box, opened by a global shortcut or the
// tray, whose question is handed to the main window.

#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::shell {
class App;
}

namespace zqv::desktop {

struct AppPrefs;
struct Desktop;

inline constexpr std::size_t kQuickAskLimit = 20000;  // characters, after trimming

// The question to hand over: trimmed; nothing when only white space was
// typed; an error text when it is longer than the limit.
Result<std::optional<std::string>> quick_question(std::string_view text);

// Releases the app's global shortcuts and, when enabled, grabs the quick-ask
// shortcut. Main thread. The error is a text for people.
Result<void> apply_quick_ask_shortcut(Desktop& desktop, const AppPrefs& prefs);

// Shows the box, or hides it when it is visible (queued on the main thread).
void open_quick_ask_window(shell::App& app);

// Body of `quick_ask_submit`: hides the box and sends the question to "main".
Result<void> quick_ask_submit_text(shell::App& app, std::string_view text);

// Body of `quick_ask_close`.
void hide_quick_window(shell::App& app);

// Unminimizes, shows and focuses the main window, when it exists.
void show_main_window(shell::App& app);

}  // namespace zqv::desktop
