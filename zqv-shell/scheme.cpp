/*
 * Answers the app scheme's requests from an asset lookup and decides which addresses belong to the
 * app. A request passes the method check, percent-decoding, the segment check and then the lookup,
 * and every outcome leaves with the same content security policy. The address helpers compare
 * plain text and don't decode escapes.
 */
#include "zqv-shell/scheme.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "zqv-core/text/ascii.hpp"

namespace zqv::shell {

namespace {

// Percent-decodes a path; nothing for a broken escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" at the end is broken, while "%41" gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = text::hex_digit_value(text[i + 1]), lo = text::hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits, so the text is decoded once only: "%2541" becomes "%41", not "A".
    i += 2;
  }
  return out;
}

// True when every segment of an absolute path is an ordinary name.
bool plain_segments(std::string_view path) {
  // Runs on the decoded path, so "%2e%2e" is seen here as "..".
  if (path.empty() || path.front() != '/') return false;
  size_t start = 1;
  // The bound includes the path's size so that a trailing slash yields one last empty segment:
  // "/a/" is refused, and so is "/" alone.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// Extensions stand without their dot, and the first match wins.
constexpr std::array kMediaTypes{
    MediaType{"html", "text/html; charset=utf-8"},
    MediaType{"htm", "text/html; charset=utf-8"},
    MediaType{"js", "text/javascript; charset=utf-8"},
    MediaType{"mjs", "text/javascript; charset=utf-8"},
    MediaType{"css", "text/css; charset=utf-8"},
    MediaType{"json", "application/json"},
    MediaType{"map", "application/json"},
    MediaType{"webmanifest", "application/manifest+json"},
    MediaType{"txt", "text/plain; charset=utf-8"},
    MediaType{"xml", "application/xml"},
    MediaType{"svg", "image/svg+xml"},
    MediaType{"png", "image/png"},
    MediaType{"jpg", "image/jpeg"},
    MediaType{"jpeg", "image/jpeg"},
    MediaType{"gif", "image/gif"},
    MediaType{"webp", "image/webp"},
    MediaType{"avif", "image/avif"},
    MediaType{"ico", "image/x-icon"},
    MediaType{"woff", "font/woff"},
    MediaType{"woff2", "font/woff2"},
    MediaType{"ttf", "font/ttf"},
    MediaType{"otf", "font/otf"},
    MediaType{"wasm", "application/wasm"},
    MediaType{"mp3", "audio/mpeg"},
    MediaType{"wav", "audio/wav"},
    MediaType{"ogg", "audio/ogg"},
    MediaType{"mp4", "video/mp4"},
    MediaType{"webm", "video/webm"},
};

}  // namespace

// Header names match in any ASCII case. The view points into this response and must not outlive
// it; an absent header and an empty one look the same.
std::string_view SchemeResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (text::equal_ascii_ci(key, name)) return value;
  return {};
}

std::string app_url(std::string_view page) {
  std::string url(kAppOrigin);
  if (page.empty() || page.front() != '/') url += '/';
  url += page;
  return url;
}

bool is_app_address(const char* uri) {
  // The slash ends the host name: without it, an address whose host merely starts with the app's
  // would match too.
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// A jump within the page changes only the fragment, so "#top" after the home address still counts
// as the window's page. A different query doesn't.
bool is_window_page(std::string_view uri, std::string_view home) {
  const auto without_fragment = [](std::string_view address) { return address.substr(0, address.find('#')); };
  return !uri.empty() && without_fragment(uri) == without_fragment(home);
}

// 'self' is app://localhost. "asset:" and "ipc:" stay allowed for the page's
// own resources; frames come only from the zqvframe scheme.
const std::string_view kMainContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: asset:; connect-src 'self' ipc:; frame-src zqvframe: zqvframe://localhost";

std::string_view media_type_for(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  // Cut to the last segment first, so a dot in a folder name isn't taken for an extension:
  // "/v1.2/readme" has none.
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  size_t dot = base.rfind('.');
  // A name that ends in its dot has no extension and gets the general type below.
  if (dot != std::string_view::npos && dot + 1 < base.size()) {
    std::string_view ext = base.substr(dot + 1);
    for (const auto& entry : kMediaTypes)
      if (text::equal_ascii_ci(entry.extension, ext)) return entry.type;
  }
  return "application/octet-stream";
}

// Judges by scheme alone, in any letter case; an address without a colon is refused.
bool navigation_allowed(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = text::ascii_lower(url.substr(0, colon));
  return scheme == kAppScheme || scheme == kFrameScheme || scheme == "about" || scheme == "data" || scheme == "blob";
}

// Unknown methods get 405, and a bad path or missing asset 404. The lookup receives an absolute,
// decoded path and fills the body directly.
SchemeResponse app_asset_response(std::string_view method, std::string_view path, const AssetLookup& lookup) {
  SchemeResponse response;
  response.headers = {{"Content-Security-Policy", std::string(kMainContentSecurityPolicy)},
                      {"X-Content-Type-Options", "nosniff"}};
  // Moves the response out, so it may run only once, as the last step of each path.
  auto finish = [&](int status, std::string_view type) {
    response.status = status;
    response.headers.insert(response.headers.begin(), {"Content-Type", std::string(type)});
    return std::move(response);
  };

  bool head = method == "HEAD";
  if (method != "GET" && !head) {
    response.headers.emplace_back("Allow", "GET, HEAD");
    return finish(405, "text/plain; charset=utf-8");
  }
  auto decoded = percent_decode(path.empty() ? "/" : path);
  if (!decoded) return finish(404, "text/plain; charset=utf-8");
  // The root has no file name and would fail the segment check, so it is mapped to the index page
  // first.
  std::string file = *decoded == "/" ? "/index.html" : *decoded;
  if (!plain_segments(file) || !lookup(file, response.body)) {
    // A failed lookup may have written part of a body already.
    response.body.clear();
    return finish(404, "text/plain; charset=utf-8");
  }
  // HEAD goes through the same lookup, so its status and headers equal those of GET; only the body
  // is dropped.
  if (head) response.body.clear();
  return finish(200, media_type_for(file));
}

}  // namespace zqv::shell
