#pragma once
// Requests and responses of the web views' custom URI schemes, as plain data.
// The shell turns WebKit's scheme requests into these and back, so the code
// that decides what a scheme serves stays free of GTK and can be unit tested.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqv::shell {

using Header = std::pair<std::string, std::string>;

struct SchemeRequest {
  std::string method;           // "GET", "POST", ...
  std::string uri;              // the full address, query included
  std::string path;             // the address's path without the query; "/" when it names none
  std::vector<Header> headers;  // request headers as WebKit reports them
};

struct SchemeResponse {
  int status = 404;
  std::vector<Header> headers;  // "Content-Type" among them sets the response's type
  std::string body;             // raw bytes

  // The value of the first header with this name (ASCII case-insensitive), or "".
  std::string_view header(std::string_view name) const;
};

// Answers one request; runs on the main thread and must not block.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// The scheme and origin that serve the front end's files, and the address of
// one of its pages: app_url("index.html?view=quick").
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
std::string app_url(std::string_view page);
// True for an address on the app's own origin (kAppOrigin and a path); a
// null address is none.
bool is_app_address(const char* uri);
// Whether a window's top frame at `uri` shows the window's own page `home`:
// the same address, its fragment aside.
bool is_window_page(std::string_view uri, std::string_view home);

// The scheme of the sandboxed frames (mail messages, agent-made pages).
inline constexpr std::string_view kFrameScheme = "zqvframe";

// Content-Security-Policy sent with every front-end file on "app:".
extern const std::string_view kMainContentSecurityPolicy;

// The media type for a file name by its extension ("text/javascript; charset=utf-8");
// "application/octet-stream" for unknown extensions.
std::string_view media_type_for(std::string_view file_name);

// Looks up an embedded front-end file by its path below the front end's root
// ("/index.html", "/assets/app-1234.js"); false when there is none.
using AssetLookup = std::function<bool(std::string_view path, std::string& body)>;

// The "app:" response for a request path: "/" means "/index.html"; the path is
// percent-decoded and any "." or ".." segment is refused. GET and HEAD only.
SchemeResponse app_asset_response(std::string_view method, std::string_view path, const AssetLookup& lookup);

// Whether a web view may navigate (any of its frames) to this address: only the
// app's own schemes and the page-local ones (about:, data:, blob:).
bool navigation_allowed(std::string_view url);

}  // namespace zqv::shell
