/*
 * Serves the app's two custom URI schemes to WebKit. A request on the app scheme goes to the
 * bridge if its method and path match, and otherwise to the front end's files compiled into the
 * program; one on the frame scheme goes to the app's `frame_handler`. Answers go out through
 * `respond`, which turns a SchemeResponse into WebKit's own objects. `register_schemes` connects
 * the handlers to the web context.
 */
#include "zqv-shell/detail/gtk/schemes.hpp"

#include <libsoup/soup.h>

#include "zqv-core/base/log.hpp"
#include "zqv-shell/detail/gtk/bridge_requests.hpp"

// Made by glib-compile-resources from the front end's files (see CMakeLists.txt).
extern "C" void zqv_frontend_register_resource(void);
extern "C" GResource* zqv_frontend_get_resource(void);

namespace zqv::shell::gtk {

namespace {

constexpr std::string_view kResourceRoot = "/ai/marrowby/quorlin/frontend";

GResource* frontend_resource() {
  // Registered explicitly: a constructor in a static library's object would
  // be dropped by the linker.
  static GResource* resource = [] {
    zqv_frontend_register_resource();
    return zqv_frontend_get_resource();
  }();
  return resource;
}

bool lookup_frontend_file(std::string_view path, std::string& body) {
  // The path brings its own leading slash: "/index.html" is looked up as the root followed by
  // "/index.html".
  std::string name = std::string(kResourceRoot) + std::string(path);
  GBytes* bytes = g_resource_lookup_data(frontend_resource(), name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return false;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Copied by size rather than as a C string, so zero bytes in images or fonts are kept.
  body.assign(data, size);
  g_bytes_unref(bytes);
  return true;
}

std::string request_path(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  return path && *path ? path : "/";
}

std::string request_method(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Null is replaced too, since a std::string can't be built from it.
  return method && *method ? method : "GET";
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const std::string method = request_method(request);
  const std::string path = request_path(request);
  // Bridge requests are picked out first; they may be answered long after this handler returns.
  if (is_bridge_request(method, path)) return serve_bridge_request(*static_cast<App::Impl*>(data), request, path);
  respond(request, app_asset_response(method, path, lookup_frontend_file));
}

void on_frame_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App::Impl*>(data);
  SchemeRequest in;
  in.method = request_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  in.uri = uri ? uri : "";
  in.path = request_path(request);
  // May be null, which leaves the list empty. Repeated headers stay separate entries in their
  // order.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) in.headers.emplace_back(name, value);
  }
  SchemeResponse out;
  // Without a handler the default-constructed response is sent, so the request is still finished.
  if (app.frame_handler) out = app.frame_handler(in);
  respond(request, std::move(out));
}

}  // namespace

void respond(WebKitURISchemeRequest* request, SchemeResponse response) {
  // WebKit may read the stream after this function has returned, so the body moves to the heap and
  // is deleted when the last reference to the GBytes goes.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status),
                                        soup_status_get_phrase(static_cast<guint>(response.status)));
  // Only the body has been moved out of `response`; its status and headers are still intact here.
  std::string type(response.header("Content-Type"));
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(out, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  // These drop the local references only; the stream keeps the bytes, and the response keeps the
  // stream, for as long as they are needed.
  g_object_unref(out);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void register_schemes(App::Impl& app) {
  std::string app_scheme(kAppScheme), frame_scheme(kFrameScheme);
  // `&app` is passed without a destroy function: the context doesn't own it, so it must outlive
  // the requests.
  webkit_web_context_register_uri_scheme(app.context, app_scheme.c_str(), on_app_request, &app, nullptr);
  webkit_web_context_register_uri_scheme(app.context, frame_scheme.c_str(), on_frame_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, frame_scheme.c_str());
  // Cross-origin requests are enabled for the app scheme alone; the frame scheme is marked secure
  // but not this.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
}

}  // namespace zqv::shell::gtk
