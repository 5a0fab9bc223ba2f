#include "zqv-web-render/detail/filtering_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
          std::lock_guard lock(mutex_);
          seen_.emplace_back(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        ::send(c, "HI", 2, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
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
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// Sends `request` to the proxy, then `after` once the head is answered;
// returns everything the proxy sent back.
std::string through(std::uint16_t proxy, const std::string& request, const std::string& after = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(proxy);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  bool sent_after = after.empty();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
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
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "ping");
  EXPECT_EQ(seen[1], "GET /x?y=1 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(other.seen().empty());
  EXPECT_EQ(refused.front(), "https://127.0.0.2:" + std::to_string(other.port()) + "/");

  // Without the loopback switch, 127.0.0.1 is refused too, but for the test origin's port.
  auto guarded = FilteringProxy::start({false, std::nullopt, note});
  EXPECT_TRUE(through(guarded->port(), "CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 403"));
  auto test_origin = FilteringProxy::start({false, "http://127.0.0.1:" + port, note});
  EXPECT_TRUE(through(test_origin->port(), "GET http://127.0.0.1:" + port + "/ HTTP/1.1\r\n\r\n") == "HI");
}

}  // namespace
}  // namespace zqv::web_render
