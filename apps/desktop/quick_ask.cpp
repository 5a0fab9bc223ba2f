/*
 * Toggles the quick-ask box and passes its question to the main window. The shortcut posts the
 * toggle to the app instead of running it in place. Windows are looked up by label at each use,
 * never kept, so a missing box is created and a missing main window is skipped.
 */
#include "apps/desktop/quick_ask.hpp"

#include "apps/desktop/desktop.hpp"
#include "apps/desktop/events.hpp"
#include "apps/desktop/prefs.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-shell/app.hpp"
#include "zqv-shell/scheme.hpp"
#include "zqv-shell/shortcut.hpp"

namespace zqv::desktop {
namespace {

void toggle_quick_window(shell::App& app) {
  if (shell::Window* quick = app.window("quick")) {
    if (quick->is_visible()) {
      quick->hide();
    } else {
      quick->center();
      quick->show();
      quick->focus();
    }
    return;
  }
  shell::WindowOptions options;
  options.label = "quick";
  options.title = "Quorlin";
  options.url = shell::app_url("index.html?view=quick");
  options.width = 640;
  options.height = 150;
  options.resizable = false;
  options.decorated = false;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.centered = true;
  auto made = app.create_window(options);
  if (made) (*made)->focus();  // a failure leaves it for the next toggle to retry
}

}  // namespace

Result<std::optional<std::string>> quick_question(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::optional<std::string>();
  // Counted after trimming: 20000 characters pass, 20001 are refused, and white space around them
  // costs nothing.
  if (text::char_count(trimmed) > kQuickAskLimit) {
    return fail("quick ask is limited to 20000 characters");
  }
  return std::optional<std::string>(std::string(trimmed));
}

Result<void> apply_quick_ask_shortcut(Desktop& desktop, const AppPrefs& prefs) {
  // Old shortcuts go first, so a changed one doesn't linger and disabling needs no further step.
  // If the add below fails, none is left registered.
  ZQV_CHECK(desktop.shortcuts.remove_all());
  if (!prefs.quick_ask_enabled) return ok();
  shell::App& app = desktop.app;
  return desktop.shortcuts.add(prefs.quick_ask_shortcut, [&app] { open_quick_ask_window(app); });
}

void open_quick_ask_window(shell::App& app) {
  app.post([&app] { toggle_quick_window(app); });
}

Result<void> quick_ask_submit_text(shell::App& app, std::string_view text) {
  ZQV_TRY(std::optional<std::string> question, quick_question(text));
  // White space alone counts as success, but the box stays open and nothing is sent.
  if (!question) return ok();
  hide_quick_window(app);
  show_main_window(app);
  return send_event(app, kQuickAskEvent, *question);
}

void hide_quick_window(shell::App& app) {
  if (shell::Window* quick = app.window("quick")) quick->hide();
}

void show_main_window(shell::App& app) {
  if (shell::Window* main = app.window("main")) {
    main->unminimize();
    main->show();
    main->focus();
  }
}

}  // namespace zqv::desktop
