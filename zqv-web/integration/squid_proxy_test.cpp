// The fetch tool behind Squid as Debian sets it up (a tunnel only to port
// 443, ordinary requests to the usual ports), in a network of the test's own
// (scripts/in_private_network) where 203.0.113.8, a public address to the
// guard, is a site served on this machine. Plain http and https pages are
// read through it, and each request goes to the address the guard checked:
// Squid is never given the name, which it couldn't look up here anyway.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/testing/fixture_server.hpp"
#include "zqv-core/testing/squid.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-web/detail/fetch.hpp"
#include "zqv-web/detail/web_http.hpp"

namespace zqv::web {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSite = "203.0.113.8";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool site_address_is_here() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kSite, &address.sin_addr);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(BehindSquid, PlainAndHttpsPagesGoToTheCheckedAddress) {
  if (!site_address_is_here()) GTEST_SKIP() << "runs in a network of its own: scripts/in_private_network";
  if (!test::squid_installed()) GTEST_SKIP() << "squid is not installed (scripts/setup)";
  test::TempDir dir;
  const fs::path script = fs::path(ZQV_FIXTURES_DIR) / "site.py";
  fs::create_directories(dir.path() / "plain");
  fs::create_directories(dir.path() / "secure");
  test::FixtureServer plain(script, dir.path() / "plain", {kSite, "80"});
  test::FixtureServer secure(script, dir.path() / "secure", {kSite, "443", (dir.path() / "tls").string(), "site.test"});
  ASSERT_TRUE(plain.ready() && secure.ready());
  test::Squid squid;
  ASSERT_TRUE(squid.ready()) << "squid did not start";

  // A plain page, through the fetch tool's guard and route.
  WebHttpOptions options;
  options.environment = [proxy = squid.origin()](const char* name) -> const char* {
    const std::string_view asked(name);
    return asked == "http_proxy" || asked == "https_proxy" ? proxy.c_str() : nullptr;
  };
  options.lookup = [](const std::string& host, std::uint16_t) -> std::optional<std::vector<IpAddress>> {
    if (host == "site.test") return std::vector<IpAddress>{url::Ipv4{0xcb007108}};  // 203.0.113.8
    return std::nullopt;
  };
  FetchContext context;
  context.http = *WebHttp::create(std::move(options));
  context.workspace = dir.path() / "workspace";
  context.cache = std::make_shared<PageCache>();
  const ToolOutput page = fetch_page(context, "http://site.test/news?day=1", 0, false);
  EXPECT_FALSE(page.is_error) << page.text;
  // Squid names the address in the Host it sends on, as proxies do for a
  // request in this form.
  EXPECT_TRUE(has(page.text, "The page at /news?day=1 for 203.0.113.8")) << page.text;
  EXPECT_TRUE(squid.logs(" GET http://203.0.113.8/news? ")) << squid.access_log();

  // An https page sent the way the route sends it: a tunnel to the address,
  // the name in TLS and in the Host header inside.
  http::ClientOptions client_options;
  client_options.ca_file = (dir.path() / "tls" / "ca.pem").string();
  Result<http::Client> client = http::Client::create(std::move(client_options));
  ASSERT_TRUE(client);
  http::Request request;
  request.url = "https://site.test/account";
  request.proxy = squid.origin();
  request.pinned_address = kSite;
  request.headers.add("Connection", "close");  // so the tunnel ends, and Squid writes its line
  boost::asio::io_context io;
  const Result<http::Response> secured = async::block_on(io, client->fetch(request));
  ASSERT_TRUE(secured) << secured.error().full_text();
  EXPECT_EQ(secured->status, 200);
  EXPECT_EQ(secured->body, "The page at /account for site.test");
  EXPECT_TRUE(squid.logs(" CONNECT 203.0.113.8:443 ")) << squid.access_log();
  EXPECT_FALSE(has(squid.access_log(), "site.test")) << squid.access_log();
}

}  // namespace
}  // namespace zqv::web
