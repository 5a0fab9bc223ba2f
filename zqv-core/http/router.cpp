/*
 * Builds replies and picks a handler by scanning the routes in the order they were added. match
 * keeps the best route for the method and path, then tries the fallback, and only then gives an
 * error status.
 */
#include "zqv-core/http/router.hpp"

namespace zqv::http {

ServerResponse ServerResponse::text(int status, std::string body, std::string content_type) {
  ServerResponse response;
  response.status = status;
  response.headers.add("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

ServerResponse ServerResponse::streamed(int status, std::unique_ptr<BodySource> body, std::string content_type) {
  ServerResponse response;
  response.status = status;
  response.headers.add("Content-Type", std::move(content_type));
  response.stream = std::move(body);
  return response;
}

ServerResponse ServerResponse::event_stream(std::unique_ptr<BodySource> body) {
  ServerResponse response = streamed(200, std::move(body), "text/event-stream");
  response.headers.add("Cache-Control", "no-cache");
  return response;
}

void Router::add(std::string method, std::string path, Handler handler) {
  routes_.push_back(Route{std::move(method), std::move(path), false, std::move(handler)});
}

void Router::add_prefix(std::string method, std::string prefix, Handler handler) {
  routes_.push_back(Route{std::move(method), std::move(prefix), true, std::move(handler)});
}

void Router::set_fallback(Handler handler) { fallback_ = std::move(handler); }

Router::Match Router::match(std::string_view method, std::string_view path) const {
  const Route* best = nullptr;
  bool path_known = false;
  for (const Route& route : routes_) {
    bool hit = route.prefix ? path.starts_with(route.path) : path == route.path;
    if (!hit) continue;
    // Noted before the method is compared, so a known path with another method ends in 405.
    path_known = true;
    if (route.method != method) continue;
    // An exact route is never replaced. For /api/v1/x the prefix /api/v1/ beats /api/, and between
    // equals the first added stays.
    bool better = !best || (best->prefix && (!route.prefix || route.path.size() > best->path.size()));
    if (better) best = &route;
  }
  // Points into routes_, so adding a route afterwards can leave the pointer dangling.
  if (best) return Match{&best->handler, 0};
  if (fallback_) return Match{&fallback_, 0};
  return Match{nullptr, path_known ? 405 : 404};
}

}  // namespace zqv::http
