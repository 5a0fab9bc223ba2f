/*
 * Runs the filtering proxy against real sockets on loopback addresses and checks both what the
 * client gets back and what reaches the server behind it. Each server runs on its own thread with
 * a port picked by the system; through() plays the browser, sending one request and collecting the
 * reply. Refusals are seen from three sides: the 403, the address handed to the callback, and the
 * absence of a connection at the server. Lists filled by the callbacks are guarded by a mutex,
 * since they may be written from other threads.
 */
#include "zqv-web-render/detail/filtering_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zqv::web_render {
namespace {

// A listener on `ip` that records what it receives and answers "HI".
class Listener {
 public:
  explicit Listener(const char* ip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one and getsockname reads it back. Tests can then run
    // side by side without clashing.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        {
          // Recorded before "HI" is sent, so a test that has received the answer also finds the
          // request in seen().
          std::lock_guard lock(mutex_);
          seen_.emplace_back(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        ::send(c, "HI", 2, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // Shutting the socket down wakes the thread blocked in accept, which then fails and ends the
  // loop. Without that the join would wait forever.
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  // Started in the constructor's body, when the mutex and the list declared after it already
  // exist.
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// Sends `request` to the proxy, then `after` once the head is answered;
// returns everything the proxy sent back. `closed` tells whether the proxy
// ended the connection (else it fell silent for 3 seconds).
std::string through(std::uint16_t proxy, const std::string& request, const std::string& after = "",
                    bool* closed = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(proxy);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  // With nothing to send later, this counts as done from the start.
  bool sent_after = after.empty();
  if (closed) *closed = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Three silent seconds end the exchange with `closed` still false, so a proxy that holds the
    // connection open can be told from one that ends it.
    if (::poll(&p, 1, 3000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
    // Searches all that has arrived so far, so an answer head split over several reads is still
    // recognised.
    if (!sent_after && got.find("\r\n\r\n") != std::string::npos) {
      ::send(fd, after.data(), after.size(), MSG_NOSIGNAL);
      sent_after = true;
    }
  }
  ::close(fd);
  return got;
}

TEST(FilteringProxy, TunnelsOnlyToAllowedAddresses) {
  Listener local("127.0.0.1");
  Listener other("127.0.0.2");
  std::vector<std::string> refused;
  std::mutex mutex;
  const auto note = [&](const std::string& target) {
    std::lock_guard lock(mutex);
    refused.push_back(target);
  };
  const std::string port = std::to_string(local.port());
  {
    auto proxy = FilteringProxy::start({true, std::nullopt, note});
    ASSERT_TRUE(proxy);
    // Once the 200 has arrived, "ping" goes through the tunnel as raw bytes, and the listener's
    // "HI" follows the proxy's head directly.
    const std::string tunnel = through(proxy->port(), "CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\n\r\n", "ping");
    EXPECT_EQ(tunnel, "HTTP/1.1 200 Connection established\r\n\r\nHI");
    const std::string plain =
        through(proxy->port(),
                "GET http://127.0.0.1:" + port + "/x?y=1 HTTP/1.1\r\nHost: a\r\nProxy-Connection: keep-alive\r\n\r\n");
    EXPECT_EQ(plain, "HI");
    const std::string to_other =
        through(proxy->port(), "CONNECT 127.0.0.2:" + std::to_string(other.port()) + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(to_other.starts_with("HTTP/1.1 403")) << to_other;
    for (const char* target : {"localhost", "printer", "[::ffff:127.0.0.2]", "0x7f.2", "10.1.2.3"})
      EXPECT_TRUE(through(proxy->port(), std::string("CONNECT ") + target + ":443 HTTP/1.1\r\n\r\n")
                      .starts_with("HTTP/1.1 403"))
          << target;
  }
  const std::vector<std::string> seen = local.seen();
  // One connection from the tunnel and one from the plain request; the refused targets added none.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "ping");
  // The full address in the request line has become a path, and the hop's Proxy-Connection header
  // has given way to Connection: close.
  EXPECT_EQ(seen[1], "GET /x?y=1 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(other.seen().empty());
  // A CONNECT names only host and port, so the refusal is reported as an https address built from
  // them.
  EXPECT_EQ(refused.front(), "https://127.0.0.2:" + std::to_string(other.port()) + "/");

  // Without the loopback switch, 127.0.0.1 is refused too, but for the test origin's port.
  auto guarded = FilteringProxy::start({false, std::nullopt, note});
  EXPECT_TRUE(through(guarded->port(), "CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 403"));
  // Loopback is still off here; the one origin passes because its port matches too.
  auto test_origin = FilteringProxy::start({false, "http://127.0.0.1:" + port, note});
  EXPECT_TRUE(through(test_origin->port(), "GET http://127.0.0.1:" + port + "/ HTTP/1.1\r\n\r\n") == "HI");
}

// A listener on 127.0.0.1 that gives each connection to `serve`.
class Upstream {
 public:
  explicit Upstream(std::function<void(int)> serve) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Serves one connection at a time and closes it when `serve` returns. The destructor joins
    // this thread, so a `serve` that doesn't return would hang the test.
    thread_ = std::thread([this, serve = std::move(serve)] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        serve(c);
        ::close(c);
      }
    });
  }
  ~Upstream() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Reads byte by byte so that nothing beyond the blank line is taken; what follows the head stays
// in the socket for the caller's next recv.
std::string read_head(int fd) {
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
  return head;
}

TEST(FilteringProxy, UpgradesPassBothWaysToTheCheckedAddressOnly) {
  std::mutex mutex;
  std::string upgrade_head;
  // Switches to an echo of whatever comes next.
  Upstream echo([&](int c) {
    const std::string head = read_head(c);
    {
      std::lock_guard lock(mutex);
      upgrade_head = head;
    }
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    char buf[64];
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n > 0) ::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
  });
  // Refuses the upgrade and would keep the connection for more requests.
  Upstream refusing([](int c) {
    read_head(c);
    const std::string answer = "HTTP/1.1 400 Bad Request\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nno";
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    char buf[64];
    // Holds the connection until the other side ends it, so the close that the test sees at the
    // end has to come from the proxy.
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
  });
  std::vector<std::string> refused;
  const auto note = [&](const std::string& target) {
    std::lock_guard lock(mutex);
    refused.push_back(target);
  };
  // Lists keep-alive beside Upgrade on purpose: the head that reaches the upstream must name
  // Upgrade alone.
  const auto upgrade = [](const std::string& address) {
    return "GET " + address +
           " HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Key: a2V5\r\n\r\n";
  };
  const std::string echo_port = std::to_string(echo.port());
  auto proxy = FilteringProxy::start({false, "http://127.0.0.1:" + echo_port, note});
  ASSERT_TRUE(proxy);

  // The engine names the request by its ws:// address.
  const std::string switched = through(proxy->port(), upgrade("ws://127.0.0.1:" + echo_port + "/chat?room=1"), "ping");
  EXPECT_EQ(switched, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nping");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(upgrade_head,
              "GET /chat?room=1 HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a2V5\r\n"
              "Connection: Upgrade\r\n\r\n");
  }

  // Outside the test origin's port, and away from this computer, the guard refuses as for any request.
  const std::string refused_port = std::to_string(refusing.port());
  for (const std::string& target : {"ws://127.0.0.1:" + refused_port + "/", std::string("ws://10.1.2.3/chat")})
    EXPECT_TRUE(through(proxy->port(), upgrade(target)).starts_with("HTTP/1.1 403")) << target;
  {
    std::lock_guard lock(mutex);
    // Refused upgrades are reported with the ws address as the client wrote it, in the order they
    // were tried.
    EXPECT_EQ(refused, (std::vector<std::string>{"ws://127.0.0.1:" + refused_port + "/", "ws://10.1.2.3/chat"}));
  }

  // An upgrade the upstream refuses ends the connection with its answer.
  auto open = FilteringProxy::start({true, std::nullopt, note});
  bool closed = false;
  const std::string declined = through(open->port(), upgrade("http://127.0.0.1:" + refused_port + "/"), "", &closed);
  // The upstream's keep-alive is replaced by close, while its length and body pass unchanged.
  EXPECT_EQ(declined, "HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace zqv::web_render
