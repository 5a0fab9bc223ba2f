#pragma once
// Test support for servers on 127.0.0.1: free ports to give one (and a
// server started again on other ports when one was taken before it bound),
// a port held by a listener that never answers, a port that refuses, and
// whether something listens on a port yet.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zqv::test {

// A socket of `type` (SOCK_STREAM for TCP, SOCK_DGRAM for UDP) bound to the
// loopback `port` (0: a free one); -1 when the port is not to be had.
inline int bound_loopback_socket(int type, std::uint16_t port = 0) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The port a socket is bound to.
inline std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// `count` free ports, all different: each stays bound until the last is
// picked, so the kernel can't hand out one twice. Whoever is given them
// binds them later, and may find one taken by then: see start_on_free_ports.
inline std::vector<std::uint16_t> free_loopback_ports(std::size_t count, int type = SOCK_STREAM) {
  std::vector<int> held;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    held.push_back(bound_loopback_socket(type));
    ports.push_back(bound_port(held.back()));
  }
  for (const int fd : held) ::close(fd);
  return ports;
}

inline std::uint16_t free_loopback_port(int type = SOCK_STREAM) { return free_loopback_ports(1, type).front(); }

// A server that must be told its ports can lose one between our pick and
// its bind: another test may take it in that moment. `start(ports)` starts
// the server on the ports given and says whether it serves there; false
// (it could not bind, or gave up) has it started again on fresh ports, up to
// `attempts` times. The ports it serves on, or none when it never did.
// With ZQV_TEST_TAKE_FIRST_PORTS set, a rival holds the first ports while
// the server starts on them, which forces that loss.
template <class Start>
std::vector<std::uint16_t> start_on_free_ports(std::size_t count, Start&& start, int type = SOCK_STREAM,
                                               int attempts = 5) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const std::vector<std::uint16_t> ports = free_loopback_ports(count, type);
    std::vector<int> rivals;
    if (attempt == 0 && std::getenv("ZQV_TEST_TAKE_FIRST_PORTS"))
      for (const std::uint16_t port : ports) {
        rivals.push_back(bound_loopback_socket(type, port));
        if (type == SOCK_STREAM) ::listen(rivals.back(), 8);
      }
    const bool serving = start(ports);
    for (const int fd : rivals) ::close(fd);
    if (serving) return ports;
  }
  return {};
}

// The same for a server on one port: the port it serves on, or 0.
template <class Start>
std::uint16_t start_on_free_port(Start&& start, int type = SOCK_STREAM, int attempts = 5) {
  const auto ports = start_on_free_ports(
      1, [&](const std::vector<std::uint16_t>& picked) { return start(picked.front()); }, type, attempts);
  return ports.empty() ? 0 : ports.front();
}

// A TCP socket listening on the loopback `port` (0: a free one) that never
// accepts, so connections wait in its backlog; -1 when the port is not to be
// had. Close it with ::close.
inline int loopback_listener(std::uint16_t port = 0) {
  const int fd = bound_loopback_socket(SOCK_STREAM, port);
  if (fd >= 0 && ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A loopback port bound without listening, for "nobody answers there":
// connections to it are refused, and no other socket can take it while this
// lives (a port picked and let go could be serving another test by then).
class RefusingPort {
 public:
  RefusingPort() : fd_(bound_loopback_socket(SOCK_STREAM)), port_(bound_port(fd_)) {}
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
};

inline bool loopback_port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

}  // namespace zqv::test
