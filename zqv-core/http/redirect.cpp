/*
 * Works out the request for the next redirect hop, using libcurl's URL parser. redirected_request
 * resolves the location against the current URL, adjusts a copy of the request by status and
 * method, then compares the two origins to decide whether sensitive headers stay. A failure in
 * either URL step is returned as a bad_redirect error.
 */
#include "zqv-core/http/redirect.hpp"

#include <curl/curl.h>

#include <memory>

#include "zqv-core/http/errors.hpp"

namespace zqv::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

Result<UrlHandle> parse(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return fail("out of memory");
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return url;
}

Result<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  CURLUcode rc = curl_url_get(url, part, &out, flags);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  // The text belongs to libcurl, so it is copied before curl_free releases it.
  std::string text(out);
  curl_free(out);
  return text;
}

Result<UrlParts> origin_of(std::string_view text) {
  ZQV_TRY(UrlHandle url, parse(text));
  ZQV_TRY(std::string scheme, get_part(url.get(), CURLUPART_SCHEME));
  ZQV_TRY(std::string host, get_part(url.get(), CURLUPART_HOST));
  ZQV_TRY(std::string port, get_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
  return UrlParts{std::move(scheme), std::move(host), std::move(port)};
}

bool is_web_scheme(std::string_view scheme) { return iequals(scheme, "http") || iequals(scheme, "https"); }

}  // namespace

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  ZQV_TRY(UrlHandle url, parse(base));
  // Setting a reference on a handle that holds a URL resolves it against
  // that URL, relative forms included.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  // Checked after resolving, because an absolute reference brings its own scheme and can replace
  // an http base with, say, ftp.
  ZQV_TRY(std::string scheme, get_part(url.get(), CURLUPART_SCHEME));
  if (!is_web_scheme(scheme)) return fail("not an http or https address");
  return get_part(url.get(), CURLUPART_URL);
}

Result<bool> same_origin(std::string_view a, std::string_view b) {
  ZQV_TRY(UrlParts x, origin_of(a));
  ZQV_TRY(UrlParts y, origin_of(b));
  return iequals(x.scheme, y.scheme) && iequals(x.host, y.host) && x.port == y.port;
}

Result<Request> redirected_request(const Request& current, int status, std::string_view location) {
  auto target = resolve_url(current.url, location);
  if (!target) return fail(make_error(messages::bad_redirect, target.error().message()));

  // A copy leaves current intact for the origin comparison below, and the body bytes are shared,
  // not duplicated.
  Request next = current;
  next.url = std::move(*target);

  // A 303 turns PUT into GET but leaves HEAD alone; a 302 changes POST only, so PUT keeps its
  // method and body.
  bool to_get =
      (status == 303 && current.method != "HEAD") || ((status == 301 || status == 302) && current.method == "POST");
  if (to_get) {
    next.method = "GET";
    next.body = Body();
    // These headers describe the body just dropped.
    for (std::string_view name : {"Content-Type", "Content-Length", "Content-Encoding"}) next.headers.remove(name);
  }

  auto same = same_origin(current.url, next.url);
  if (!same) return fail(make_error(messages::bad_redirect, same.error().message()));
  // The comparison is with the hop just answered, not the first URL of the chain.
  if (!*same) next.headers.remove_sensitive();
  return next;
}

}  // namespace zqv::http
