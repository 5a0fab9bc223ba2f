#pragma once
// The loopback HTTP/1.1 server for our own services (the Responses shim, the
// OAuth redirect catcher). It listens on 127.0.0.1 (and, when asked, [::1]), keeps connections
// alive between requests, runs each handler as a coroutine on its
// connection's strand, and stops gracefully.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/router.hpp"

namespace zqv::http {

struct ServerOptions {
  std::uint16_t port = 0;                     // 0: any free port
  std::size_t body_limit = 64 * 1024 * 1024;  // a larger request body is answered 413
  // Also listen on [::1] at the same port, when it is free there (for
  // clients that reach "localhost" over IPv6 first).
  bool also_ipv6_loopback = false;
};

class Server {
 public:
  // Binds and starts accepting at once; fails when the port cannot be bound.
  static Result<std::unique_ptr<Server>> start(boost::asio::any_io_executor executor, Router router,
                                               ServerOptions options = {});
  // Cuts every connection without waiting (stop() first for a graceful end).
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;

  // Stops accepting and closes idle connections; replies in progress may
  // finish within `grace`, after which the rest are cut (their handlers are
  // cancelled). Completes when every connection is closed.
  boost::asio::awaitable<void> stop(std::chrono::milliseconds grace);

  struct Core;

 private:
  explicit Server(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace zqv::http
