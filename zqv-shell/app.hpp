#pragma once
// The desktop application: GTK main loop, single instance, windows with web
// views, the "app:" and "zqvframe" schemes, the command bridge and page events.
//
// Threads: `run` owns the main thread. Members marked "main thread" must be
// called there (from `on_ready`, handlers, or code passed to `post`); members
// marked "any thread" may be called from workers.
//
// Typical start:
//   App app({.app_id = "ai.marrowby.quorlin", .args = args, .instance_folder = data_folder});
//   app.set_command_handler(...); app.set_frame_scheme_handler(...);
//   app.on_window_event(...); app.on_second_start(...);
//   app.on_ready([](App& a) { a.create_window(...); /* set-up */ });
//   int code = app.run();

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/dispatch/event.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-shell/bridge.hpp"
#include "zqv-shell/page_crash.hpp"
#include "zqv-shell/scheme.hpp"
#include "zqv-shell/window.hpp"

namespace zqv::shell {

struct AppOptions {
  std::string app_id;             // "ai.marrowby.quorlin": the single-instance name on the session bus
  std::vector<std::string> args;  // the process's arguments, program path first
  // The data folder this copy works in: one copy runs per folder, with a
  // session bus or without one. Empty: only the session bus keeps one copy.
  std::filesystem::path instance_folder = {};
};

// Another start of the desktop app, handed to the running one.
struct SecondStart {
  std::vector<std::string> args;  // its arguments, program path first
  std::string cwd;                // its working folder
};

// Why a desktop start ended without running the app: said in the log, and in
// a message when there is a display.
struct StartRefusal {
  enum class Kind {
    no_answer,   // a copy holds the data folder but didn't take this start (stopped, or ending)
    too_long,    // the start's arguments are more than a hand-over holds; the copy that runs is fine
    in_the_way,  // something other than the app's own lock or socket is at `path`
    unguarded,   // the data folder can't be locked, so nothing keeps a second copy off it
  };
  Kind kind = Kind::no_answer;
  std::filesystem::path path;  // the data folder, or what is in the way
  std::string detail;          // the reason in the system's words, for the log
};

// The message's texts, in the interface language.
struct StartRefusalTexts {
  std::string title;
  std::string text;
  std::string close;
};

// What the shell tells a page when files are dropped on its window: their
// paths, as text (a byte no UTF-8 holds is replaced).
struct DroppedPaths {
  std::vector<std::string> paths;
};
inline json::Fields<DroppedPaths> describe(json::Tag<DroppedPaths>) {
  return json::Fields<DroppedPaths>("DroppedPaths").req("paths", &DroppedPaths::paths);
}

// The event of a drop. The window-event handler sees the drop first
// (WindowEvent::Kind::files_dropped), so the app has recorded the paths
// before the page hears of them; the app takes only drops on "main".
inline constexpr dispatch::Event<DroppedPaths> kDropEvent{"zqv://drop", "main"};

class App {
 public:
  explicit App(AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- Configuration: call before run() ---------------------------------

  // Runs once on the main thread when this process turns out to be the
  // primary instance: make the windows and run the set-up here.
  void on_ready(std::function<void(App&)> fn);
  // Runs on the main thread of the primary when another start hands over.
  void on_second_start(std::function<void(App&, const SecondStart&)> fn);
  // Every event of every window (main thread).
  void on_window_event(std::function<void(Window&, WindowEvent&)> fn);
  // Commands from the app's pages (main thread; the Reply may be completed later, anywhere).
  void set_command_handler(CommandHandler handler);
  // Requests to "zqvframe:" (main thread). Without a handler every request gets 404.
  void set_frame_scheme_handler(SchemeHandler handler);
  // The texts of the message a window shows when its page keeps crashing
  // (main thread, asked each time); English ones without it.
  void on_page_crash_texts(std::function<PageCrashTexts()> fn);
  // The texts of the message a start shows when it ends without running the
  // app (StartRefusal); without it the log alone says why.
  void on_start_refused(std::function<StartRefusalTexts(const StartRefusal&)> fn);

  // --- Life cycle ---------------------------------------------------------

  // Runs the main loop on the calling (main) thread until the app quits or its
  // last window closes (a hidden window still counts). Returns the exit code:
  // the one given to quit(), else 0. A second start hands its arguments to the
  // primary and returns 0 at once; a start refused (StartRefusal) returns 1
  // once its message is closed.
  int run();
  // Asks the main loop to end with this exit code (any thread).
  void quit(int exit_code = 0);
  // Runs fn on the main thread soon (any thread). Dropped once the app ended.
  void post(std::function<void()> fn);
  bool on_main_thread() const;
  // Keeps the app running while no window exists (main thread); pair with release().
  void hold();
  void release();

  // True only when the arguments hold "--automation": the web views may then
  // be driven by WebKitWebDriver. Never set in a normal start.
  bool automation() const;
  const std::vector<std::string>& args() const;
  const std::string& app_id() const;

  // --- Language (any thread) -----------------------------------------------

  // The language the pages' own controls speak (the fields of date and time
  // inputs) and their requests ask for: the app's interface language rather
  // than the system's locale. A language tag ("ko", "zh-Hans"); a field made
  // after the call follows it.
  void set_page_language(std::string tag);

  // --- Windows (main thread) -----------------------------------------------

  // Makes a window with its web view and loads its page. The label must be new.
  Result<Window*> create_window(const WindowOptions& options);
  // The window with this label, or null.
  Window* window(std::string_view label);

  // --- Events to pages (any thread) ------------------------------------------

  // Sends an event to the page of one window: its `listen(name, cb)` callbacks
  // receive the parsed payload. On the main thread a missing window is an
  // error; from other threads the event is queued and a missing window then
  // drops it.
  Result<void> emit(std::string_view window, std::string_view event, std::string payload_json);
  // Sends an event to every window's page.
  void emit_all(std::string_view event, std::string payload_json);
  // Sends several events of one name to every window's page, in order: one
  // wake of the main thread, and one answer to a page that waits for them.
  void emit_all(std::string_view event, std::vector<std::string> payloads_json);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zqv::shell
