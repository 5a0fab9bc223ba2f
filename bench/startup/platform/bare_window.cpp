// The start-up benchmark's reference: one GTK window with one WebKit view
// showing a one-line page, drawn the way the app decides to draw on this
// machine, and nothing else. What it costs is what WebKitGTK itself costs
// here; the app's figure above it is the app's own. The benchmark drives it
// through WebKitWebDriver exactly as it drives the app.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

#include "zqv-shell/detail/gtk/gl_renderer.hpp"
#include "zqv-shell/detail/render_policy.hpp"

namespace {

// The driver waits for window.zqv, as the app's bridge provides it.
constexpr const char* kPage =
    "<!doctype html><title>reference</title><p>reference</p><script>window.zqv = {};</script>";

WebKitWebView* the_view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return the_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "startup-reference");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;

  zqv::shell::GlFacts facts{zqv::shell::env_flag_set(std::getenv("LIBGL_ALWAYS_SOFTWARE")), std::nullopt};
  if (!facts.forced_software) facts.renderer = zqv::shell::gtk::probe_gl_renderer();

  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitSettings* settings = webkit_settings_new();
  if (zqv::shell::acceleration_for(facts) == zqv::shell::Acceleration::never)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                          "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(the_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);  // the app's main window
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
  webkit_web_view_load_html(the_view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
