// App and Window on GTK 3 and WebKitGTK 4.1.

#include <gdk/gdkx.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <variant>

#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-shell/desktop.hpp"
#include "zqv-shell/detail/gtk/app_impl.hpp"
#include "zqv-shell/detail/gtk/bridge_requests.hpp"
#include "zqv-shell/detail/gtk/display_watch.hpp"
#include "zqv-shell/detail/gtk/gl_renderer.hpp"
#include "zqv-shell/detail/gtk/schemes.hpp"
#include "zqv-shell/detail/log.hpp"
#include "zqv-shell/detail/thread_priority.hpp"
#include "zqv-shell/detail/toolkit_language.hpp"

namespace zqv::shell {

namespace {

// The hotkey's own grab steals the focus for a moment right after a window
// is shown; a loss that lasts shorter than this is not reported.
constexpr guint kFocusLostDelayMs = 150;

// How long a later start waits for the copy that holds its data folder: that
// copy may still be setting up, which holds its main loop for seconds.
constexpr auto kHandoverPatience = std::chrono::seconds(20);

// How often the process's threads are put back to normal priority: WebKit
// makes a receive thread real-time as each of its connections opens, and a
// grant through RealtimeKit comes whenever it does.
constexpr guint kPriorityCheckSeconds = 1;

// ---- window signals ------------------------------------------------------------

void fire(Window::Impl& w, WindowEvent& event) {
  if (w.app->on_window_event) w.app->on_window_event(w.facade, event);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  WindowEvent event{WindowEvent::Kind::close_requested, {}};
  fire(w, event);
  return event.close_prevented ? TRUE : FALSE;
}

// A focus loss still being confirmed no longer counts once the window gains
// the focus, is shown again or is hidden: a loss from before a hide must not
// hide the window when it is shown again within the delay.
void drop_focus_check(Window::Impl& w) {
  if (w.focus_check) {
    g_source_remove(w.focus_check);
    w.focus_check = 0;
  }
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  drop_focus_check(w);
  WindowEvent event{WindowEvent::Kind::focus_gained, {}};
  fire(w, event);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  if (w.focus_check) g_source_remove(w.focus_check);
  w.focus_check = g_timeout_add(
      kFocusLostDelayMs,
      [](gpointer data) -> gboolean {
        auto& w = *static_cast<Window::Impl*>(data);
        w.focus_check = 0;
        if (!gtk_window_is_active(w.window) && gtk_widget_get_visible(GTK_WIDGET(w.window))) {
          WindowEvent event{WindowEvent::Kind::focus_lost, {}};
          fire(w, event);
        }
        return G_SOURCE_REMOVE;
      },
      &w);
  return FALSE;
}

void deliver_drop(Window::Impl& w) {
  std::vector<std::string> paths = std::move(w.data_paths);
  w.data_paths.clear();
  w.dropped_links.dropped(std::move(w.data_links), DroppedLinks::Clock::now());
  w.data_links.clear();
  w.data_drag = nullptr;
  w.dropped_drag = nullptr;
  if (paths.empty()) return;

  WindowEvent event{WindowEvent::Kind::files_dropped, paths};
  fire(w, event);
  DroppedPaths dropped;
  for (const std::string& path : paths) dropped.paths.push_back(text::to_valid_utf8(path));
  if (Result<std::string> payload = dispatch::event_payload(kDropEvent, dropped))
    w.app->deliver_event(w, kDropEvent.name, std::move(*payload));
}

// WebKit asks for the drag's data while the pointer moves over the page and
// again (or for the first time) at the drop; the file list is taken from
// whichever arrives, and reported once the drop itself happened. WebKit's own
// handlers still run, so the page sees its usual drag events too.
void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
  auto& w = *static_cast<Window::Impl*>(user);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> paths;
  std::vector<std::string> links;
  for (gchar** uri = uris; *uri; ++uri) {
    links.emplace_back(*uri);
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  w.data_drag = drag;
  w.data_paths = std::move(paths);
  w.data_links = std::move(links);
  if (w.dropped_drag == drag) deliver_drop(w);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer user) {
  auto& w = *static_cast<Window::Impl*>(user);
  w.dropped_drag = drag;
  if (w.data_drag == drag) deliver_drop(w);
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto& w = *static_cast<Window::Impl*>(data);
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Of the app's origin only the window's page is shown (frames come from
      // the frame scheme): a link to another of its files, dropped on the
      // window, is not followed, and the page stays as it was. So is any
      // other dropped link: one the frames' schemes allow ("zqvframe:",
      // "data:") would replace the page and its state.
      const bool other_app_file = is_app_address(uri) && !is_window_page(uri, w.home_url);
      const bool dropped = w.dropped_links.take(uri ? uri : "", DroppedLinks::Clock::now());
      if (navigation_allowed(uri ? uri : "") && !other_app_file && !dropped) return FALSE;
      if (other_app_file || dropped) zqv::log::line(kShellLog, "kept the " + w.label + " window on its page");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Pages never open windows; links meant for one go through the opener.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default: return FALSE;
  }
}

// Subframes may load the frame scheme, but the top frame shows the window's
// own page whoever asks it to leave: another address, or another file of the
// app's origin, which would leave it blank with nothing to bring the page
// back. What the navigation policy let through is stopped before it replaces
// the page, or the page is loaded again once it did.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) return;
  auto& w = *static_cast<Window::Impl*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {  // a new page
    w.refusal_logged = false;
    gtk::end_page_events(w);
  }
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_window_page(uri, w.home_url)) return;
  zqv::log::line(kShellLog, is_app_address(uri) ? "kept the " + w.label + " window on its page"
                                                : "stopped the " + w.label + " window's page from leaving the app");
  if (event == WEBKIT_LOAD_COMMITTED) webkit_web_view_load_uri(view, w.home_url.c_str());
  else webkit_web_view_stop_loading(view);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// A page that keeps crashing gets a plain message instead of another reload.
void show_crash_message(Window::Impl& w) {
  if (w.crash_message) return;
  const PageCrashTexts texts = w.app->page_crash_texts ? w.app->page_crash_texts() : PageCrashTexts{};
  GtkWidget* message = gtk_message_dialog_new(w.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                              GTK_BUTTONS_NONE, "%s", texts.body.c_str());
  gtk_window_set_title(GTK_WINDOW(message), texts.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(message), texts.reload.c_str(), GTK_RESPONSE_ACCEPT);
  w.crash_message = message;
  g_signal_connect(message, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto& w = *static_cast<Window::Impl*>(data);
                     w.crash_message = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (response == GTK_RESPONSE_ACCEPT) webkit_web_view_load_uri(w.view, w.home_url.c_str());
                   }),
                   &w);
  gtk_window_present(GTK_WINDOW(message));
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& w = *static_cast<Window::Impl*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory"
                                                                         : "it was ended";
  zqv::log::line(kShellLog, "the " + w.label + " window's web process stopped: " + why);
  gtk::end_page_events(w);
  // Ended on purpose (the app's own request): nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The back end keeps its state; a fresh page attaches to it again.
  if (w.crashes.crashed(PageCrashes::Clock::now()) == PageCrashAction::reload) {
    zqv::log::line(kShellLog, "reloading the " + w.label + " window's page");
    webkit_web_view_load_uri(view, w.home_url.c_str());
  } else {
    zqv::log::line(kShellLog, "the " + w.label + " window's page ended twice within a minute: asking before reloading");
    show_crash_message(w);
  }
}

void on_view_close(WebKitWebView*, gpointer data) {
  // Only asked for by the automation driver when its session ends.
  auto& w = *static_cast<Window::Impl*>(data);
  if (w.app->automation) w.app->owner->quit(0);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (w->focus_check) g_source_remove(w->focus_check);
  // Destroyed with its parent; its handler must not reach this record.
  if (w->crash_message) g_signal_handlers_disconnect_by_data(w->crash_message, w);
  // The view and its content manager may outlive this moment; nothing of
  // theirs may reach the record that is about to go.
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  gtk::end_page_events(*w);
  g_object_unref(w->content);
  App::Impl& app = *w->app;
  app.windows.erase(w->label);
}

// The bridge of one page: the injected script, which runs only in the top
// frame of the app's own origin.
WebKitUserContentManager* make_content_manager(App::Impl& app) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(app.token);
  std::string allow = std::string(kAppOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  return content;
}

WebKitWebView* make_view(App::Impl& app, Window::Impl& w) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, app.automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (app.acceleration == Acceleration::never)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "user-content-manager",
                                            w.content, "settings", settings, "is-controlled-by-automation",
                                            app.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &w);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
  return view;
}

GtkWindow* make_toplevel(App::Impl& app, Window::Impl& w, const WindowOptions& o) {
  auto* window = GTK_WINDOW(gtk_application_window_new(app.gapp));
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_default_size(window, o.width, o.height);
  if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), o.width, o.height);
  gtk_window_set_resizable(window, o.resizable);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = o.min_width;
    geometry.min_height = o.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, o.decorated);
  gtk_window_set_keep_above(window, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, o.skip_taskbar);
  if (o.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), &w);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), &w);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &w);
  return window;
}

// ---- application signals ------------------------------------------------------

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& app = *static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app.options.app_id.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     auto* main = static_cast<App::Impl*>(data)->find("main");
                     return main ? main->view : nullptr;
                   }),
                   &app);
}

// Asked once, before the first view: LIBGL_ALWAYS_SOFTWARE answers without
// loading a GL driver; otherwise EGL names the device or the renderer.
Acceleration decide_acceleration() {
  const auto started = std::chrono::steady_clock::now();
  GlFacts facts{env_flag_set(std::getenv("LIBGL_ALWAYS_SOFTWARE")), std::nullopt};
  if (!facts.forced_software) facts.renderer = gtk::probe_gl_renderer();
  const Acceleration decision = acceleration_for(facts);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const std::string renderer = facts.forced_software ? "software (LIBGL_ALWAYS_SOFTWARE)"
                               : facts.renderer      ? "\"" + *facts.renderer + "\""
                                                     : "unknown (EGL gave no answer)";
  zqv::log::line(kShellLog, "GL renderer " + renderer + ", asked in " + std::to_string(took.count()) + " ms: " +
                                (decision == Acceleration::never ? "pages draw without GPU compositing"
                                                                 : "pages keep WebKit's GPU compositing"));
  return decision;
}

// This process's threads and those of the processes WebKit starts (the
// page's web process, the network process).
gboolean keep_normal_priority(gpointer) {
  const pid_t self = getpid();
  for (const DemotedThread& thread : drop_real_time_threads("WebKit")) {
    const std::string whose =
        thread.process == self ? "" : " of " + thread.process_name + " " + std::to_string(thread.process);
    zqv::log::line(kShellLog, "gave the real-time thread " + std::to_string(thread.tid) + " (" + thread.name + ")" +
                                  whose +
                                  " the normal priority: spinning on a lock, such a thread kept the main thread "
                                  "from its core");
  }
  return G_SOURCE_CONTINUE;
}

void on_startup(GApplication*, gpointer data) {
  auto& app = *static_cast<App::Impl*>(data);
  g_timeout_add_seconds(kPriorityCheckSeconds, keep_normal_priority, nullptr);
  app.acceleration = decide_acceleration();
  app.context = webkit_web_context_new();
  app.apply_page_language();
  gtk::register_schemes(app);
  if (app.automation) {
    webkit_web_context_set_automation_allowed(app.context, TRUE);
    g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }
}

std::vector<std::string> command_line_args(GApplicationCommandLine* line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

void second_start(App::Impl& app, const SecondStart& start) {
  if (app.on_second_start) app.on_second_start(*app.owner, start);
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto& app = *static_cast<App::Impl*>(data);
  if (g_application_command_line_get_is_remote(line)) {
    const gchar* cwd = g_application_command_line_get_cwd(line);
    second_start(app, SecondStart{command_line_args(line), cwd ? cwd : ""});
    return 0;
  }
  if (!app.ready_fired) {
    app.ready_fired = true;
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
      gtk::watch_display(gdk_display_get_name(display));
    if (!g_application_get_dbus_connection(G_APPLICATION(app.gapp)))
      zqv::log::line(kShellLog, app.instance ? "no session bus: the data folder's lock keeps this the only copy"
                                             : "no session bus: running without the single-instance guard");
    if (app.on_ready) app.on_ready(*app.owner);
    // Later starts are heard once the windows exist that they may show.
    if (app.instance && app.instance->listener) {
      app.second_starts =
          std::make_unique<gtk::SecondStarts>(std::move(app.instance->listener), app.options.instance_folder,
                                              [&app](const SecondStart& start) { second_start(app, start); });
    }
  }
  return 0;
}

// Tells the person why this start ends without running the app, when there
// is a display to tell it on: a menu's start would otherwise end unseen.
void show_refusal(App::Impl& app, const StartRefusal& refusal) {
  if (!app.start_refusal_texts) return;
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) return;
  const StartRefusalTexts texts = app.start_refusal_texts(refusal);
  const GtkMessageType type = refusal.kind == StartRefusal::Kind::too_long ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR;
  GtkWidget* message =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", texts.text.c_str());
  gtk_window_set_title(GTK_WINDOW(message), texts.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(message), texts.close.c_str(), GTK_RESPONSE_CLOSE);
  gtk_window_set_position(GTK_WINDOW(message), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(message));
  gtk_widget_destroy(message);
  while (gtk_events_pending()) gtk_main_iteration();
}

// Takes the data folder for this process before anything of the toolkit
// starts; the exit code when this start ends here: handed to the copy that
// holds the folder, or refused.
std::optional<int> claim_instance_folder(App::Impl& app) {
  const std::filesystem::path& folder = app.options.instance_folder;
  std::error_code no_cwd;
  const std::filesystem::path cwd = std::filesystem::current_path(no_cwd);
  const SecondStart start{app.options.args, no_cwd ? std::string() : cwd.string()};
  InstanceClaim claim = claim_instance(folder, start, kHandoverPatience);
  if (auto* first = std::get_if<FirstCopy>(&claim)) {
    if (!first->listener)
      zqv::log::line(kShellLog, "later starts can't reach this copy (" + first->unreachable +
                                    "): they end, naming what is in the way");
    app.instance.emplace(std::move(*first));
    return std::nullopt;
  }
  if (std::holds_alternative<HandedOver>(claim)) {
    zqv::log::line(kShellLog,
                   "another copy of the app runs with the data folder " + folder.string() + ": this start went to it");
    return 0;
  }
  const StartRefusal& refusal = std::get<StartRefusal>(claim);
  zqv::log::line(kShellLog, refusal_line(refusal, folder));
  show_refusal(app, refusal);
  return 1;
}

}  // namespace

// ---- App::Impl -------------------------------------------------------------------

bool App::Impl::run_on_main(std::function<void()> fn) {
  if (on_main_thread() && !ended) {
    fn();
    return true;
  }
  return queue->post(std::move(fn));
}

void App::Impl::apply_page_language() {
  if (!context || page_language.empty()) return;
  // WebKit's preferred languages, not the process locale: the web process
  // formats the fields of date and time inputs in the first of them.
  const char* languages[] = {page_language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  // The dialogs' and menus' own words too: GTK's translations, not the locale's.
  set_toolkit_language(page_language);
}

int App::Impl::add_waiter(std::function<void()> cancel) {
  std::lock_guard lock(waiters_mutex);
  if (ended) return -1;
  int id = next_waiter++;
  waiters.emplace(id, std::move(cancel));
  return id;
}

void App::Impl::remove_waiter(int id) {
  std::lock_guard lock(waiters_mutex);
  waiters.erase(id);
}

Window::Impl* App::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

void App::Impl::deliver_event(Window::Impl& w, std::string_view name, const std::string& payload) {
  gtk::send_page_events(w, {PageEvent{std::string(name), payload}});
}

// ---- App ---------------------------------------------------------------------------

App::App(AppOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->options = std::move(options);
  for (const auto& arg : impl_->options.args)
    if (arg == "--automation") impl_->automation = true;
  impl_->token = zqv::crypto::random_hex(32);
  impl_->main_thread = std::this_thread::get_id();
  reserve_toolkit_language();
}

App::~App() {
  if (impl_->gapp) g_object_unref(impl_->gapp);
}

void App::on_ready(std::function<void(App&)> fn) { impl_->on_ready = std::move(fn); }
void App::on_second_start(std::function<void(App&, const SecondStart&)> fn) { impl_->on_second_start = std::move(fn); }
void App::on_window_event(std::function<void(Window&, WindowEvent&)> fn) { impl_->on_window_event = std::move(fn); }
void App::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void App::set_frame_scheme_handler(SchemeHandler handler) { impl_->frame_handler = std::move(handler); }
void App::on_page_crash_texts(std::function<PageCrashTexts()> fn) { impl_->page_crash_texts = std::move(fn); }
void App::on_start_refused(std::function<StartRefusalTexts(const StartRefusal&)> fn) {
  impl_->start_refusal_texts = std::move(fn);
}

int App::run() {
  Impl& app = *impl_;
  app.main_thread = std::this_thread::get_id();
  if (!app.options.instance_folder.empty()) {
    if (std::optional<int> ended = claim_instance_folder(app)) return *ended;
  }
  // Global shortcuts need X11; on a Wayland session that means XWayland.
  gdk_set_allowed_backends("x11,*");
  app.gapp = gtk_application_new(app.options.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app.gapp, "startup", G_CALLBACK(on_startup), &app);
  g_signal_connect(app.gapp, "command-line", G_CALLBACK(on_command_line), &app);

  std::vector<char*> argv;
  for (auto& arg : app.options.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app.gapp), static_cast<int>(argv.size() - 1), argv.data());

  // The loop has ended: refuse new work, answer everyone still waiting, close
  // the windows. A later start from now on waits for the lock instead.
  app.second_starts.reset();
  app.queue->close();
  std::map<int, std::function<void()>> waiters;
  {
    std::lock_guard lock(app.waiters_mutex);
    app.ended = true;
    waiters.swap(app.waiters);
  }
  for (auto& [id, cancel] : waiters) cancel();
  while (!app.windows.empty()) gtk_widget_destroy(GTK_WIDGET(app.windows.begin()->second->window));
  return app.ready_fired ? app.exit_code.load() : status;
}

void App::quit(int exit_code) {
  impl_->exit_code = exit_code;
  impl_->run_on_main([this] {
    if (impl_->gapp) g_application_quit(G_APPLICATION(impl_->gapp));
  });
}

void App::post(std::function<void()> fn) { impl_->queue->post(std::move(fn)); }
bool App::on_main_thread() const { return impl_->on_main_thread(); }
void App::hold() {
  if (impl_->gapp) g_application_hold(G_APPLICATION(impl_->gapp));
}
void App::release() {
  if (impl_->gapp) g_application_release(G_APPLICATION(impl_->gapp));
}
bool App::automation() const { return impl_->automation; }

void App::set_page_language(std::string tag) {
  Impl& app = *impl_;
  app.run_on_main([&app, tag = std::move(tag)] {
    if (tag == app.page_language) return;
    app.page_language = tag;
    app.apply_page_language();
  });
}
const std::vector<std::string>& App::args() const { return impl_->options.args; }
const std::string& App::app_id() const { return impl_->options.app_id; }

Result<Window*> App::create_window(const WindowOptions& o) {
  Impl& app = *impl_;
  if (!app.gapp || !app.context) return fail("windows can be made only while the app runs");
  if (o.label.empty()) return fail("a window needs a label");
  if (!is_app_address(o.url.c_str())) return fail("a window shows only the app's own pages: " + o.url);
  if (app.find(o.label)) return fail("a window labelled \"" + o.label + "\" already exists");

  auto w = std::make_unique<Window::Impl>();
  w->app = &app;
  w->label = o.label;
  w->home_url = o.url;
  w->content = make_content_manager(app);
  w->view = make_view(app, *w);
  w->window = make_toplevel(app, *w, o);
  webkit_web_view_load_uri(w->view, o.url.c_str());
  if (o.visible) gtk_window_present(w->window);

  Window* facade = &w->facade;
  app.windows.emplace(o.label, std::move(w));
  return facade;
}

Window* App::window(std::string_view label) {
  Window::Impl* w = impl_->find(label);
  return w ? &w->facade : nullptr;
}

Result<void> App::emit(std::string_view window, std::string_view event, std::string payload_json) {
  Impl& app = *impl_;
  if (app.on_main_thread()) {
    Window::Impl* w = app.find(window);
    if (!w) return fail("no window labelled \"" + std::string(window) + "\"");
    app.deliver_event(*w, event, payload_json);
    return {};
  }
  app.queue->post([&app, window = std::string(window), event = std::string(event), payload = std::move(payload_json)] {
    if (Window::Impl* w = app.find(window)) app.deliver_event(*w, event, payload);
  });
  return {};
}

void App::emit_all(std::string_view event, std::string payload_json) {
  Impl& app = *impl_;
  app.run_on_main([&app, event = std::string(event), payload = std::move(payload_json)] {
    for (auto& [label, w] : app.windows) app.deliver_event(*w, event, payload);
  });
}

void App::emit_all(std::string_view event, std::vector<std::string> payloads_json) {
  if (payloads_json.empty()) return;
  Impl& app = *impl_;
  app.run_on_main([&app, event = std::string(event), payloads = std::move(payloads_json)] {
    for (auto& [label, w] : app.windows) {
      std::vector<PageEvent> events;
      events.reserve(payloads.size());
      for (const std::string& payload : payloads) events.push_back(PageEvent{event, payload});
      gtk::send_page_events(*w, std::move(events));
    }
  });
}

// ---- Window ------------------------------------------------------------------------

namespace {

// A fresh X server time lets a window take the focus even when the request
// did not come from an input event of ours (the global shortcut, the tray).
guint32 present_time(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

}  // namespace

const std::string& Window::label() const { return impl_->label; }
void Window::show() {
  drop_focus_check(*impl_);
  gtk_widget_show(GTK_WIDGET(impl_->window));
}
void Window::hide() {
  drop_focus_check(*impl_);
  gtk_widget_hide(GTK_WIDGET(impl_->window));
}
void Window::focus() {
  drop_focus_check(*impl_);
  gtk_widget_show(GTK_WIDGET(impl_->window));
  gtk_window_present_with_time(impl_->window, present_time(impl_->window));
}
void Window::unminimize() { gtk_window_deiconify(impl_->window); }
void Window::center() {
  GtkWindow* window = impl_->window;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)))
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}
bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(impl_->window)); }
bool Window::is_active() const { return gtk_window_is_active(impl_->window); }
void Window::load_url(const std::string& url) {
  if (!is_app_address(url.c_str())) {
    zqv::log::line(kShellLog, "refused to show a page that is not the app's own: " + url);
    return;
  }
  impl_->home_url = url;
  webkit_web_view_load_uri(impl_->view, url.c_str());
}
void Window::set_title(const std::string& title) { gtk_window_set_title(impl_->window, title.c_str()); }

}  // namespace zqv::shell
