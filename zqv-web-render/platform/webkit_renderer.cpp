// The page renderer on WebKitGTK: an offscreen GTK window (mapped, so pages
// count as visible, yet never on any screen) holding one web view on an
// ephemeral context. The GTK main loop owns the main thread; the input
// thread posts requests into it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-web-render/detail/filtering_proxy.hpp"
#include "zqv-web-render/detail/machine.hpp"
#include "zqv-web-render/detail/page_script.hpp"
#include "zqv-web-render/renderer.hpp"
#include "zqv-web/guard.hpp"
#include "zqv-web/system_lookup.hpp"

namespace zqv::web_render {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 900;
constexpr const char* kMessageHandler = "zqvIpc";
// The fallback '{}' is a string too, so a document without the page script still gives an answer
// of the same kind instead of a script error.
constexpr const char* kQuestion = "window.__zqvExtract ? window.__zqvExtract() : '{}'";

// Held across text, newline and flush, so two lines can't mix on standard output.
std::mutex output_mutex;

// The flush matters when standard output is a pipe: stdio would otherwise hold the line back in
// its buffer while the reader waits for it.
void write_output_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class WebKitRenderer;

// Carries an event through GLib's untyped callback pointer. The event is owned; the renderer is
// only borrowed, which holds because it lives until the process ends.
struct Posted {
  WebKitRenderer* renderer;
  RendererEvent event;
};

class WebKitRenderer final : public RendererView {
 public:
  WebKitRenderer(bool allow_loopback, std::optional<std::string> test_origin)
      : allow_loopback_(allow_loopback), test_origin_(std::move(test_origin)), machine_(*this, blocked_) {}

  // Builds the window and the web view; the error text on failure.
  std::optional<std::string> build() {
    window_ = gtk_offscreen_window_new();
    if (!window_) return "A window for pages couldn't be made: no offscreen window";
    gtk_window_set_title(GTK_WINDOW(window_), "Web page");
    gtk_widget_set_size_request(window_, kWidth, kHeight);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);

    // Every connection of the engine goes through our filtering proxy.
    proxy_ = FilteringProxy::start(
        {allow_loopback_, test_origin_, [this](const std::string& refused) { blocked_.add(refused); }});
    // Going on without the proxy would leave the engine's connections unfiltered, so this counts
    // as a failed start.
    if (!proxy_) return "The system's web engine couldn't be started: no local proxy for its connections";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    const std::string proxy_uri = "http://127.0.0.1:" + std::to_string(proxy_->port());
    // The null second argument is the list of hosts that bypass the proxy: there are none, not
    // even loopback ones.
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(proxy_uri.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // WebKit accepts this only before the context has started a web process, so it comes before
    // the view is made.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    g_signal_connect(
        context, "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
        nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The signal's detail is the handler's name. Connecting before registering the handler leaves
    // no gap in which a message could arrive unheard.
    g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(&WebKitRenderer::on_message), this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
    // The window.ipc bridge goes ahead of the page script, so it exists by the time that script
    // runs. String(m) turns whatever is posted into text, which is what on_message reads.
    const std::string source =
        std::string("window.ipc = { postMessage: function (m) { window.webkit.messageHandlers.") + kMessageHandler +
        ".postMessage(String(m)); } };\n" + std::string(kPageScript);
    // Injected at document start, ahead of the page's own scripts, and in the top frame only, so
    // embedded frames don't report themselves as settled. The null lists put no limit on the
    // addresses it applies to.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The context and the content manager can only be set while the view is constructed, hence
    // g_object_new with both properties at once. The view takes its own references, so ours are
    // dropped below.
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    if (!view) return "The system's web engine couldn't be started: no web view";
    view_ = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&WebKitRenderer::on_policy), this);
    gtk_container_add(GTK_CONTAINER(window_), view);
    // Showing everything and then hiding just the window leaves the view itself marked as shown.
    // The window stays hidden until the machine calls show().
    gtk_widget_show_all(window_);
    gtk_widget_hide(window_);
    return std::nullopt;
  }

  void post(RendererEvent event) {
    // g_idle_add may be called from any thread, and its callback runs in the main loop. Requests
    // from the input thread therefore reach the machine on the main thread, like the signals and
    // timers do, and handle() needs no lock.
    auto* posted = new Posted{this, std::move(event)};
    g_idle_add(
        +[](gpointer data) -> gboolean {
          // Takes ownership back from the raw pointer. G_SOURCE_REMOVE makes the callback run
          // once, so the event is freed once.
          std::unique_ptr<Posted> p(static_cast<Posted*>(data));
          p->renderer->machine_.handle(p->event);
          return G_SOURCE_REMOVE;
        },
        posted);
  }

  std::string hello() const { return machine_.hello(); }

  // RendererView
  std::optional<std::string> load(const std::string& url) override {
    // WebKit only starts the load here, so no error is known yet and the result is always empty. A
    // page that doesn't open shows up through later events, such as the time limit.
    webkit_web_view_load_uri(view_, url.c_str());
    return std::nullopt;
  }
  void ask_page(bool timed_out) override {
    // The answer comes back asynchronously, so the timed-out flag travels with its own question.
    // The callback runs on failure as well, and frees the pair either way.
    auto* ask = new std::pair<WebKitRenderer*, bool>(this, timed_out);
    webkit_web_view_evaluate_javascript(
        view_, kQuestion, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<WebKitRenderer*, bool>> asked(static_cast<std::pair<WebKitRenderer*, bool>*>(data));
          GError* error = nullptr;
          // On failure the value is null and json stays empty. The machine still gets its event,
          // so it isn't left waiting for an answer.
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::string json;
          if (value) {
            // The script returns a string that already holds JSON, and this encodes it once more:
            // {} arrives as "{}" with the quotes included. Whoever reads the answer has to decode
            // it twice.
            char* text = jsc_value_to_json(value, 0);
            if (text) json = text;
            g_free(text);
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          asked->first->machine_.handle(PageAnswerEvent{std::move(json), asked->second});
        },
        ask);
  }
  // Loading a blank page ends the previous page's scripts and connections between requests.
  void park() override {
    webkit_web_view_load_uri(view_, "about:blank");
    gtk_widget_hide(window_);
  }
  // An offscreen window: showing it takes no focus from anyone.
  void show() override { gtk_widget_show_all(window_); }
  void start_time_limit(std::uint64_t id, std::uint64_t limit_ms) override {
    // The timer isn't cancelled when a request is answered early. The id in the event lets the
    // machine tell a late limit of an earlier request from the current one.
    auto* posted = new Posted{this, TimeUpEvent{id}};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit_ms),
        +[](gpointer data) -> gboolean {
          // Only borrowed here: the destroy function given to g_timeout_add_full deletes it once
          // the source is removed.
          auto* p = static_cast<Posted*>(data);
          p->renderer->machine_.handle(p->event);
          return G_SOURCE_REMOVE;
        },
        posted, +[](gpointer data) { delete static_cast<Posted*>(data); });
  }
  void write_line(const std::string& line) override { write_output_line(line); }
  double unix_time_ms() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double ms = std::chrono::duration<double, std::milli>(since).count();
    // A clock set before 1970 would give a negative time; it is reported as 0.
    return ms > 0 ? ms : 0;
  }
  std::string current_address() override {
    // The address is null until something has been loaded, and a std::string can't be built from
    // null.
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }
  std::optional<std::string> refusal(const std::string& url) override {
    if (test_origin_ && url.starts_with(*test_origin_ + "/")) return std::nullopt;
    if (auto refused = web::guard_check_url(url, allow_loopback_, web::system_lookup)) return refused->display();
    return std::nullopt;
  }

 private:
  // The value belongs to the result and isn't released here, while the text is ours to free. A
  // message that doesn't parse as a settled report is dropped.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    g_free(text);
    if (std::optional<SettledEvent> settled = parse_page_message(message))
      static_cast<WebKitRenderer*>(self)->machine_.handle(*settled);
  }

  // Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default, which
  // lets the action go on. Navigations pass the same refusal() as the requested address, so a page
  // can't lead the view where a request couldn't go.
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer self_data) {
    auto* self = static_cast<WebKitRenderer*>(self_data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string address = uri ? uri : "";
        if (self->refusal(address)) {
          // Noted so that the request's answer can list it among the blocked addresses.
          self->blocked_.add(address);
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // Nothing the view can't show is downloaded.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      default: return FALSE;
    }
  }

  bool allow_loopback_;
  std::optional<std::string> test_origin_;  // the web role's loopback test origin, which passes
  // Filled by both the proxy's callback and on_policy, and read by the machine. It is declared
  // before the proxy and the machine because both refer to it and must be destroyed first.
  BlockedList blocked_;
  std::unique_ptr<FilteringProxy> proxy_;
  // Bound to this object while it is still being constructed; the view's calls work only once
  // build() has set the window and the web view.
  RendererMachine machine_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Sent in the place of the normal hello, so the reader learns of a failed start through the same
// protocol.
void write_failure_hello(const std::string& error) { write_output_line(web::serialize_hello({false, "", error})); }

// Reads request lines until the input ends, then ends the process.
void read_request_lines(WebKitRenderer* renderer) {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Input that isn't UTF-8 is treated like the end of the input and ends the process. A valid
    // line that doesn't parse as a request is just skipped, without an answer.
    if (!text::is_valid_utf8(line)) break;
    if (std::optional<web::RenderRequest> request = web::parse_request_line(line))
      renderer->post(RequestEvent{std::move(*request)});
  }
  // gtk_main_quit has to run inside the main loop, so it is posted there. A page still being
  // rendered isn't waited for.
  g_idle_add(
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int web_render_main(const std::vector<std::string>& args) {
  bool allow_loopback = false;
  for (const std::string& arg : args)
    if (arg == "--allow-loopback") allow_loopback = true;
  // Unlike gtk_init, this returns on failure instead of ending the process, which leaves room to
  // report the reason.
  if (!gtk_init_check(nullptr, nullptr)) {
    write_failure_hello("This computer's display couldn't be opened for pages.");
    return 3;
  }
  auto* renderer = new WebKitRenderer(
      allow_loopback,
      url::test_origin_from_env("ZQV_TEST_WEB_ORIGIN", "zqv-web-render: "));  // lives until the process ends
  if (std::optional<std::string> failed = renderer->build()) {
    write_failure_hello(*failed);
    return 3;
  }
  // Written before the input thread starts, so the hello comes ahead of any answer.
  write_output_line(renderer->hello());
  std::thread(read_request_lines, renderer).detach();
  gtk_main();
  // _exit doesn't flush stdio's buffers, so this has to come first.
  std::fflush(stdout);
  // The web engine's processes end with ours; nothing to tear down.
  ::_exit(0);
}

}  // namespace zqv::web_render
