#include "zqv-shell/detail/gtk/bridge_requests.hpp"

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/compare.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-shell/desktop.hpp"
#include "zqv-shell/detail/gtk/schemes.hpp"
#include "zqv-shell/detail/log.hpp"

namespace zqv::shell::gtk {
namespace {

// Events the page has not collected yet are kept up to this many: a page
// that stopped collecting (hung, or never loaded) must not grow the window
// process without end. The oldest go first.
constexpr std::size_t kPendingEventsLimit = 10'000;

SchemeResponse text_response(int status, std::string body, std::string_view type) {
  return SchemeResponse{status, {{"Content-Type", std::string(type)}, {"Cache-Control", "no-store"}}, std::move(body)};
}

SchemeResponse json_response(std::string body) {
  return text_response(200, std::move(body), "application/json; charset=utf-8");
}

std::string request_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  // The page's body, which WebKit hands over whole: reading doesn't wait.
  char buffer[16 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

Window::Impl* window_of(App::Impl& app, WebKitWebView* view) {
  for (auto& [label, w] : app.windows)
    if (w->view == view) return w.get();
  return nullptr;
}

// One call's request, answered once with the app's reply.
struct PendingCall {
  WebKitURISchemeRequest* request;
  explicit PendingCall(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingCall() { g_object_unref(request); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void deliver(const Reply::Outcome& outcome) { respond(request, json_response(reply_envelope(outcome))); }
};

Reply make_reply(App::Impl& app, WebKitURISchemeRequest* request) {
  auto* pending = new PendingCall(request);
  return Reply([main_thread = app.main_thread, queue = app.queue, pending](Reply::Outcome outcome) {
    if (std::this_thread::get_id() == main_thread && !queue->closed()) {
      pending->deliver(outcome);
      delete pending;
      return;
    }
    // After the app ended the page is gone: the WebKit objects are left alone
    // rather than released off the main thread.
    queue->post([pending, outcome = std::move(outcome)]() mutable {
      pending->deliver(outcome);
      delete pending;
    });
  });
}

void finish_events_request(Window::Impl& w, std::string batch) {
  WebKitURISchemeRequest* request = std::exchange(w.events_request, nullptr);
  respond(request, json_response(std::move(batch)));
  g_object_unref(request);
}

// Answers the waiting events request with every pending event.
void answer_events(Window::Impl& w) {
  std::string batch = page_event_batch(w.pending_events);
  w.pending_events.clear();
  finish_events_request(w, std::move(batch));
}

// Answers a request left waiting by a page that is no longer there.
void release_events_request(Window::Impl& w) {
  if (w.events_request) finish_events_request(w, "[]");
}

void wait_for_events(Window::Impl& w, WebKitURISchemeRequest* request) {
  // A page keeps one request waiting; an older one was its predecessor's.
  release_events_request(w);
  w.events_request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  if (!w.pending_events.empty()) answer_events(w);
}

void refuse(Window::Impl* w, WebKitURISchemeRequest* request) {
  // A frame calling in a loop must not flood standard error.
  if (w && !w->refusal_logged) {
    log::line(kShellLog, "refused a bridge call that did not come from the app's own page (once per page load)");
    w->refusal_logged = true;
  }
  respond(request, text_response(403, "forbidden", "text/plain; charset=utf-8"));
}

}  // namespace

bool is_bridge_request(std::string_view method, std::string_view path) {
  return method == "POST" && (path == kBridgeCallPath || path == kBridgeEventsPath);
}

void serve_bridge_request(App::Impl& app, WebKitURISchemeRequest* request, std::string_view path) {
  Window::Impl* w = window_of(app, webkit_uri_scheme_request_get_web_view(request));
  // The token is the gate. The address checked here is the window's (the top
  // page's), not the one of the frame that sent the request: WebKit doesn't
  // say which frame that was, and every frame of the page can post to the
  // bridge's addresses. The token reaches only the top frame of the app's own
  // origin (the bridge script is injected there alone), so a frame can't
  // present it.
  const std::optional<BridgeRequest> call = read_bridge_request(request_body(request));
  if (!w || !call || !crypto::secret_equals(call->token, app.token) ||
      !is_app_address(webkit_web_view_get_uri(w->view))) {
    return refuse(w, request);
  }
  if (path == kBridgeEventsPath) return wait_for_events(*w, request);
  if (!call->open.empty()) {
    if (auto opened = open_url(call->open); !opened)
      log::line(kShellLog, "could not open a link: " + opened.error().message());
    return respond(request, json_response("null"));
  }
  CommandCall command{w->label, call->command, call->args_json.empty() ? "{}" : call->args_json};
  Reply reply = make_reply(app, request);
  const bool handled = app.command_handler && app.command_handler(command, reply);
  if (!handled && !reply.answered()) reply.err(json_string("unknown command: " + text::quoted_input(command.command)));
}

void send_page_events(Window::Impl& w, std::vector<PageEvent> events) {
  for (PageEvent& event : events) {
    if (w.pending_events.size() >= kPendingEventsLimit) {
      w.pending_events.erase(w.pending_events.begin());  // only once a page stopped collecting
      if (!w.events_dropped_logged) {
        log::line(kShellLog, "the " + w.label + " window's page is not collecting its events; the oldest are dropped");
        w.events_dropped_logged = true;
      }
    }
    w.pending_events.push_back(std::move(event));
  }
  if (w.events_request && !w.pending_events.empty()) answer_events(w);
}

void end_page_events(Window::Impl& w) {
  release_events_request(w);
  w.pending_events.clear();
  w.events_dropped_logged = false;
}

}  // namespace zqv::shell::gtk
