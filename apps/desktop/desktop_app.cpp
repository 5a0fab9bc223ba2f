#include "apps/desktop/desktop_app.hpp"

#include "apps/desktop/app_commands.hpp"
#include "apps/desktop/attention.hpp"
#include "apps/desktop/command_list.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/frame.hpp"
#include "apps/desktop/i18n.hpp"
#include "apps/desktop/quick_ask.hpp"
#include "apps/desktop/setup.hpp"
#include "apps/desktop/ui_language.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-hub/relay.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::desktop {
namespace {

constexpr int kFatalExit = 101;

bool has_display() { return env_value("DISPLAY") || env_value("WAYLAND_DISPLAY"); }

void handle_window_event(Desktop& d, shell::Window& window, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::close_requested:
      if (window.label() != "main") return;
      if (d.services && !d.services->prefs->get().keep_running) {
        // The user chose to end the app with its window; the hidden quick-ask
        // box must not keep it alive.
        d.app.quit(0);
        return;
      }
      event.prevent_close();
      window.hide();
      // A question asked while the window showed still waits: it is told now.
      if (d.services)
        if (auto question = d.services->relay->question_still_waiting()) question_waiting(d, *question);
      return;
    case shell::WindowEvent::Kind::focus_lost:
      if (window.label() == "quick") window.hide();
      return;
    case shell::WindowEvent::Kind::files_dropped: {
      std::vector<std::filesystem::path> paths(event.paths.begin(), event.paths.end());
      d.dropped->record_drop(window.label(), paths);
      return;
    }
    case shell::WindowEvent::Kind::focus_gained:
      if (window.label() == "main") main_window_seen(d);
      return;
  }
}

void on_second_start(Desktop& d, const shell::SecondStart& start) {
  // A start at login of a second copy changes nothing; a start by the user
  // brings the window forward.
  if (launched_hidden(start.args)) return;
  show_main_window(d.app);
}

// The message of a start that ends without running the app, in the language
// the page last showed (kept in the data folder), else English.
shell::StartRefusalTexts refusal_texts(const shell::StartRefusal& refusal, const std::filesystem::path& data_dir) {
  const std::string lang = load_ui_language(data_dir).value_or("en");
  const char* key = "app.start.noAnswer";
  switch (refusal.kind) {
    case shell::StartRefusal::Kind::no_answer: key = "app.start.noAnswer"; break;
    case shell::StartRefusal::Kind::too_long: key = "app.start.tooLong"; break;
    case shell::StartRefusal::Kind::in_the_way: key = "app.start.inTheWay"; break;
    case shell::StartRefusal::Kind::unguarded: key = "app.start.unguarded"; break;
  }
  return shell::StartRefusalTexts{translate(lang, "app.start.title"),
                                  translate(lang, key, {{"path", refusal.path.string()}}),
                                  translate(lang, "app.start.close")};
}

Result<void> open_main_window(shell::App& app, bool hidden) {
  shell::WindowOptions options;
  options.label = "main";
  options.title = "Quorlin";
  options.url = shell::app_url("index.html");
  options.width = 1200;
  options.height = 820;
  options.min_width = 720;
  options.min_height = 480;
  options.visible = !hidden;  // a start at login never flashes the window
  ZQV_CHECK(app.create_window(options));
  return ok();
}

}  // namespace

int run_desktop(std::vector<std::string> args) {
  if (!has_display()) {
    log::line("[quorlin] ", "couldn't start: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return kFatalExit;
  }
  const bool hidden = launched_hidden(args);
  shell::AppOptions options{.app_id = kAppId, .args = std::move(args)};
  // One copy per data folder: its place before this start moves anything into it.
  if (Result<std::filesystem::path> folder = app_data_dir()) options.instance_folder = *folder;
  const std::filesystem::path data_folder = options.instance_folder;
  shell::App app(std::move(options));
  Desktop desktop(app, desktop_commands());
  register_app_commands(desktop);

  // For checks that the app starts (CI runs `make run` so): the first call
  // from the main window's page shows that it loaded, ran and reached us.
  const bool exit_when_loaded = env_value("ZQV_EXIT_WHEN_LOADED").has_value();
  if (exit_when_loaded)
    log::line("[quorlin] ", "ZQV_EXIT_WHEN_LOADED is set: ending once the window's page has loaded");
  app.set_command_handler(
      [&desktop, exit_when_loaded, loaded = false](const shell::CommandCall& call, shell::Reply& reply) mutable {
        const bool handled = desktop.commands.handle(call, reply);
        if (exit_when_loaded && !loaded && call.window == "main") {
          loaded = true;
          log::line("[quorlin] ", "the window's page has loaded: ending (ZQV_EXIT_WHEN_LOADED)");
          desktop.app.quit(0);
        }
        return handled;
      });
  app.set_frame_scheme_handler(&frame_scheme_response);
  app.on_page_crash_texts([&desktop] {
    const std::string lang = desktop.ui_lang->get();
    return shell::PageCrashTexts{translate(lang, "app.crash.title"), translate(lang, "app.crash.body"),
                                 translate(lang, "app.crash.reload")};
  });
  app.on_start_refused(
      [data_folder](const shell::StartRefusal& refusal) { return refusal_texts(refusal, data_folder); });
  app.on_window_event(
      [&desktop](shell::Window& window, shell::WindowEvent& event) { handle_window_event(desktop, window, event); });
  app.on_second_start([&desktop](shell::App&, const shell::SecondStart& start) { on_second_start(desktop, start); });

  bool fatal = false;
  app.on_ready([&](shell::App& ready) {
    Result<void> started = open_main_window(ready, hidden).context("the main window can't be made");
    if (started) {
      Result<std::unique_ptr<Services>> built = setup_app(desktop).context("set-up failed");
      if (built) desktop.services = std::move(*built);
      else started = fail(std::move(built).error());
    }
    if (!started) {
      log::line("[quorlin] ", started.error().full_text());
      fatal = true;
      ready.quit(kFatalExit);
    }
  });

  const int code = app.run();
  // A process whose set-up failed ends without stopping services it never had.
  if (!fatal) desktop.shutdown.run_once();
  return code;
}

}  // namespace zqv::desktop
