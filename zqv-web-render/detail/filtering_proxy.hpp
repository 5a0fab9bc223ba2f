#pragma once
// A proxy on 127.0.0.1 that every connection of the web engine goes
// through: it resolves each target itself, refuses addresses on this
// computer or its network (the address guard's tables), and connects to the
// very address it checked, so a name can't be rebound between the check and
// the connection. Plain HTTP requests (absolute form), CONNECT tunnels, and
// upgrades of a plain request to another protocol (ws:// WebSockets), whose
// bytes then pass both ways.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zqv::web_render {

struct ProxyOptions {
  bool allow_loopback = false;  // 127.0.0.1 and ::1 pass
  // "http://127.0.0.1:PORT": that one port on 127.0.0.1 passes.
  std::optional<std::string> test_origin;
  // Told of every refused target, as "https://host:port/" or the request's address.
  std::function<void(const std::string&)> refused;
};

class FilteringProxy {
 public:
  // Listens on a free port of 127.0.0.1; none when it can't.
  static std::unique_ptr<FilteringProxy> start(ProxyOptions options);
  ~FilteringProxy();
  std::uint16_t port() const;

  struct State;

 private:
  explicit FilteringProxy(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace zqv::web_render
