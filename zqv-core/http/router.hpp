#pragma once
// Requests and replies of the loopback server, and the table that picks the
// handler for a request by method and path.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zqv-core/http/body_stream.hpp"
#include "zqv-core/http/headers.hpp"

namespace zqv::http {

struct ServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target before "?"
  std::string query;   // after "?", without it
  Headers headers;
  std::string body;
};

struct ServerResponse {
  int status = 200;
  // Framing headers (Content-Length, Transfer-Encoding, Connection) are the
  // server's business and are not taken from here.
  Headers headers;
  std::string body;                    // the whole body, unless `stream` is set
  std::unique_ptr<BodySource> stream;  // sent chunked, each piece flushed

  static ServerResponse text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  static ServerResponse streamed(int status, std::unique_ptr<BodySource> body, std::string content_type);
  // 200 with "content-type: text/event-stream" and "cache-control: no-cache".
  static ServerResponse event_stream(std::unique_ptr<BodySource> body);
};

using Handler = std::function<boost::asio::awaitable<ServerResponse>(ServerRequest)>;

class Router {
 public:
  // An exact path.
  void add(std::string method, std::string path, Handler handler);
  // Every path that starts with `prefix`; the longest matching prefix wins,
  // and an exact path beats any prefix.
  void add_prefix(std::string method, std::string prefix, Handler handler);
  // Whatever no route takes, including a known path with another method.
  void set_fallback(Handler handler);

  struct Match {
    const Handler* handler = nullptr;  // null: answer `status` instead
    int status = 0;                    // 404 for an unknown path, 405 for a known one
  };
  Match match(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    bool prefix;
    Handler handler;
  };
  std::vector<Route> routes_;
  Handler fallback_;
};

}  // namespace zqv::http
