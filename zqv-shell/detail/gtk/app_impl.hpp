#pragma once
// Internals of App and Window shared by the shell's GTK sources.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zqv-shell/app.hpp"
#include "zqv-shell/bridge.hpp"
#include "zqv-shell/detail/dropped_links.hpp"
#include "zqv-shell/detail/gtk/main_queue.hpp"
#include "zqv-shell/detail/gtk/second_starts.hpp"
#include "zqv-shell/detail/instance_guard.hpp"
#include "zqv-shell/detail/render_policy.hpp"

namespace zqv::shell {

struct Window::Impl {
  App::Impl* app = nullptr;
  std::string label;
  std::string home_url;  // the page the window was told to show
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  guint focus_check = 0;  // pending delayed focus-lost check
  // A refused bridge call is logged once per page load: a frame calling in
  // a loop must not flood standard error.
  bool refusal_logged = false;
  // The page's events request while it waits (a reference of ours), and the
  // events that came since the page last collected them.
  WebKitURISchemeRequest* events_request = nullptr;
  std::vector<PageEvent> pending_events;
  bool events_dropped_logged = false;  // once per page, like refusals
  PageCrashes crashes;
  GtkWidget* crash_message = nullptr;  // the "page keeps crashing" message while shown

  // A drag's file list may arrive before or after its drop; both are kept
  // until they meet for the same drag.
  GdkDragContext* data_drag = nullptr;
  std::vector<std::string> data_paths;
  std::vector<std::string> data_links;  // the whole URI list
  GdkDragContext* dropped_drag = nullptr;
  // The last drop's links, whose loading in the page's place is refused.
  DroppedLinks dropped_links;

  Window facade{this};
};

struct App::Impl {
  App* owner = nullptr;
  AppOptions options;
  bool automation = false;
  std::string token;  // per-launch secret of the bridge
  std::thread::id main_thread;

  std::function<void(App&)> on_ready;
  std::function<void(App&, const SecondStart&)> on_second_start;
  std::function<void(Window&, WindowEvent&)> on_window_event;
  CommandHandler command_handler;
  SchemeHandler frame_handler;
  std::function<PageCrashTexts()> page_crash_texts;
  std::function<StartRefusalTexts(const StartRefusal&)> start_refusal_texts;

  GtkApplication* gapp = nullptr;
  WebKitWebContext* context = nullptr;
  std::string page_language;                       // kept for the context when it is made later
  Acceleration acceleration = Acceleration::keep;  // decided once at start, for every view
  std::shared_ptr<gtk::MainQueue> queue = std::make_shared<gtk::MainQueue>();
  std::atomic<int> exit_code{0};
  bool ready_fired = false;

  // This copy's hold on its data folder: the lock lives as long as the
  // process's app, the listening socket until the main loop ends.
  std::optional<FirstCopy> instance;
  std::unique_ptr<gtk::SecondStarts> second_starts;

  std::map<std::string, std::unique_ptr<Window::Impl>, std::less<>> windows;

  // Callers blocked on the main thread's answer (open dialogs); answered as
  // cancelled when the app ends.
  std::mutex waiters_mutex;
  std::map<int, std::function<void()>> waiters;
  int next_waiter = 0;
  bool ended = false;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  // Runs fn now on the main thread, else posts it; false when the app has ended.
  bool run_on_main(std::function<void()> fn);
  // Hands `page_language` to the web context (main thread).
  void apply_page_language();
  // Registers a waiter's cancel action; -1 (and nothing kept) once the app ended.
  int add_waiter(std::function<void()> cancel);
  void remove_waiter(int id);

  Window::Impl* find(std::string_view label);
  void deliver_event(Window::Impl& w, std::string_view name, const std::string& payload);
};

}  // namespace zqv::shell
