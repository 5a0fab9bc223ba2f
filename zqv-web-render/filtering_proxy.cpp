#include "zqv-web-render/detail/filtering_proxy.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/url/address.hpp"
#include "zqv-web/guard.hpp"
#include "zqv-web/system_lookup.hpp"

namespace zqv::web_render {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Copies both ways until either side ends.
void splice(int a, int b) {
  char buffer[32 * 1024];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (!send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

Fd connect_to(const web::IpAddress& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (const auto* v4 = std::get_if<url::Ipv4>(&address)) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(v4->value);
    length = sizeof(sockaddr_in);
  } else {
    const url::Ipv6& v6 = std::get<url::Ipv6>(address);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    for (int i = 0; i < 8; ++i) {
      in6->sin6_addr.s6_addr[2 * i] = static_cast<std::uint8_t>(v6.pieces[i] >> 8);
      in6->sin6_addr.s6_addr[2 * i + 1] = static_cast<std::uint8_t>(v6.pieces[i] & 0xFF);
    }
    length = sizeof(sockaddr_in6);
  }
  Fd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0 || ::connect(fd.fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) return Fd();
  return fd;
}

bool is_loopback(const web::IpAddress& address) {
  if (const auto* v4 = std::get_if<url::Ipv4>(&address)) return v4->value == 0x7F000001u;
  const url::Ipv6& v6 = std::get<url::Ipv6>(address);
  return v6 == url::Ipv6{{0, 0, 0, 0, 0, 0, 0, 1}};
}

// Reads up to the end of a message head; the head and whatever followed it,
// or none when the peer ended first or the head is too long.
std::optional<std::string> read_head(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHead) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (text::ascii_lower(text::ascii_trim(list.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The header lines of a head (its first line and the blank line left out).
std::vector<std::string_view> header_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t pos = head.find("\r\n") + 2;
  const std::size_t end = head.find("\r\n\r\n") + 2;
  while (pos < end) {
    const std::size_t line_end = head.find("\r\n", pos);
    lines.push_back(head.substr(pos, line_end - pos));
    pos = line_end + 2;
  }
  return lines;
}

std::string header_name(std::string_view line) { return text::ascii_lower(line.substr(0, line.find(':'))); }

std::string_view header_value(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : text::ascii_trim(line.substr(colon + 1));
}

// A request to switch protocols (a WebSocket's opening request): an Upgrade
// header, and "upgrade" among the Connection header's options.
bool asks_upgrade(const std::vector<std::string_view>& headers) {
  bool upgrade = false, connection = false;
  for (const std::string_view line : headers) {
    const std::string name = header_name(line);
    if (name == "upgrade" && !header_value(line).empty()) upgrade = true;
    if (name == "connection" && has_token(header_value(line), "upgrade")) connection = true;
  }
  return upgrade && connection;
}

// "HTTP/1.x 101", the answer that the connection now carries the new protocol.
bool switches_protocols(std::string_view head) {
  return head.starts_with("HTTP/1.") && head.size() > 12 && head.substr(8, 4) == " 101" &&
         (head[12] == ' ' || head[12] == '\r');
}

// The upstream's answer to an upgrade that it refused, made the last thing
// on its connection: it ends with the upstream's, so a further request of
// the client can't ride on a connection checked for this one's address.
std::string closing_head(std::string_view head) {
  std::string out(head.substr(0, head.find("\r\n") + 2));
  for (const std::string_view line : header_lines(head)) {
    const std::string name = header_name(line);
    if (name == "connection" || name == "keep-alive") continue;
    out.append(line).append("\r\n");
  }
  return out + "Connection: close\r\n\r\n";
}

// Copies from `from` to `to` until `from` ends.
void copy_until_end(int from, int to) {
  char buffer[32 * 1024];
  for (;;) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0 || !send_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
  }
}

}  // namespace

struct FilteringProxy::State {
  ProxyOptions options;
  Fd listener;
  std::uint16_t port = 0;
  std::atomic<bool> closing{false};
  std::thread acceptor;

  // The one address to connect to, or none when the target is refused.
  std::optional<web::IpAddress> pick(const std::string& host, std::uint16_t port) {
    std::vector<web::IpAddress> found;
    Result<url::Host> parsed = url::parse_host(host, true);
    if (!parsed) return std::nullopt;
    if (const auto* v4 = std::get_if<url::Ipv4>(&*parsed)) found.emplace_back(*v4);
    else if (const auto* v6 = std::get_if<url::Ipv6>(&*parsed)) found.emplace_back(*v6);
    else if (const auto* domain = std::get_if<url::Domain>(&*parsed)) {
      if (url::is_local_host_name(domain->name)) return std::nullopt;
      std::optional<std::vector<web::IpAddress>> looked_up = web::system_lookup(domain->name, port);
      if (!looked_up) return std::nullopt;
      found = std::move(*looked_up);
    } else {
      return std::nullopt;
    }
    const std::string test_port =
        options.test_origin ? options.test_origin->substr(options.test_origin->rfind(':') + 1) : "";
    for (const web::IpAddress& address : found) {
      if (!url::is_local_address(address)) return address;
      if (is_loopback(address) && options.allow_loopback) return address;
      if (is_loopback(address) && std::holds_alternative<url::Ipv4>(address) && std::to_string(port) == test_port)
        return address;
    }
    return std::nullopt;
  }

  void refuse(int client, const std::string& target) {
    if (options.refused) options.refused(target);
    send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  void serve(Fd client) {
    const std::optional<std::string> received = read_head(client.fd);
    if (!received) return;
    const std::string& head = *received;
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return;
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    // Bytes the client sent after the head belong to the request's body or the tunnel.
    const std::string early = head.substr(head.find("\r\n\r\n") + 4);

    if (method == "CONNECT") {
      const std::size_t colon = target.rfind(':');
      if (colon == std::string::npos) return;
      std::string host = target.substr(0, colon);
      if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
      const std::uint16_t port = static_cast<std::uint16_t>(std::atoi(target.substr(colon + 1).c_str()));
      const std::optional<web::IpAddress> address = pick(host, port);
      if (!address) return refuse(client.fd, "https://" + target + "/");
      Fd upstream = connect_to(*address, port);
      if (upstream.fd < 0) return bad_gateway(client.fd);
      if (!send_all(client.fd, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
      if (!early.empty() && !send_all(upstream.fd, early)) return;
      splice(client.fd, upstream.fd);
      return;
    }

    // A plain request in absolute form, checked like a tunnel's target; the
    // engine names a WebSocket's opening request by its ws:// address.
    Result<url::Url> parsed = url::parse_address(target);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "ws")) return refuse(client.fd, target);
    const std::uint16_t port = parsed->port.value_or(80);
    std::string host = url::host_text(parsed->host);
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    const std::optional<web::IpAddress> address = pick(host, port);
    if (!address) return refuse(client.fd, url::serialize(*parsed));
    Fd upstream = connect_to(*address, port);
    if (upstream.fd < 0) return bad_gateway(client.fd);
    std::string forwarded = method + " " + std::string(url::path_of(*parsed));
    const std::string& rest = parsed->rest;
    if (const std::size_t q = rest.find('?'); q != std::string::npos) forwarded += rest.substr(q, rest.find('#') - q);
    forwarded += " " + version + "\r\n";
    const std::vector<std::string_view> headers = header_lines(head);
    const bool upgrade = asks_upgrade(headers);
    for (const std::string_view header : headers) {
      const std::string name = header_name(header);
      if (name == "connection" || name == "proxy-connection" || name == "keep-alive" || name == "proxy-authorization")
        continue;
      if (name == "upgrade" && !upgrade) continue;
      forwarded.append(header).append("\r\n");
    }
    // One request per connection, so a later request can't ride on a
    // connection checked for another host; an upgrade keeps it for the new
    // protocol, which goes to the checked address only.
    forwarded += upgrade ? "Connection: Upgrade\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!send_all(upstream.fd, forwarded + early)) return;
    if (!upgrade) return splice(client.fd, upstream.fd);

    const std::optional<std::string> answer = read_head(upstream.fd);
    if (!answer) return bad_gateway(client.fd);
    const std::size_t answer_end = answer->find("\r\n\r\n") + 4;
    if (switches_protocols(*answer)) {
      if (!send_all(client.fd, *answer)) return;
      return splice(client.fd, upstream.fd);
    }
    ::shutdown(upstream.fd, SHUT_WR);
    if (!send_all(client.fd, closing_head(*answer) + answer->substr(answer_end))) return;
    copy_until_end(upstream.fd, client.fd);
  }

  static void bad_gateway(int client) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  void accept_loop(std::shared_ptr<State> self) {
    while (!closing) {
      const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (closing) return;
        continue;
      }
      std::thread([self, client = Fd(fd)]() mutable { self->serve(std::move(client)); }).detach();
    }
  }
};

FilteringProxy::FilteringProxy(std::shared_ptr<State> state) : state_(std::move(state)) {}

FilteringProxy::~FilteringProxy() {
  state_->closing = true;
  ::shutdown(state_->listener.fd, SHUT_RDWR);
  if (state_->acceptor.joinable()) state_->acceptor.join();
}

std::uint16_t FilteringProxy::port() const { return state_->port; }

std::unique_ptr<FilteringProxy> FilteringProxy::start(ProxyOptions options) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (state->listener.fd < 0) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(state->listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(state->listener.fd, 64) != 0 ||
      ::getsockname(state->listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return nullptr;
  state->port = ntohs(address.sin_port);
  state->acceptor = std::thread([raw = state.get(), state] { raw->accept_loop(state); });
  return std::unique_ptr<FilteringProxy>(new FilteringProxy(std::move(state)));
}

}  // namespace zqv::web_render
