// The fetch tool with a proxy set, against names that lead elsewhere than
// the tool's own lookup said (DNS rebinding): a page on this computer is
// never reached, neither through the proxy nor on a direct connection for a
// host the proxy is bypassed for.
#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/server.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/fixture_server.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-web/detail/fetch.hpp"
#include "zqv-web/detail/web_http.hpp"

// This program's own name lookups, which the HTTP library's resolver calls
// too: "rebinding.test" leads to 127.0.0.1, as a rebinding name does once
// the guard has looked at it. Every other name is the system's.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) noexcept {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto system = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node && std::string_view(node) == "rebinding.test") node = "127.0.0.1";
  return system(node, service, hints, found);
}

namespace zqv::web {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ProxyRebinding : public ::testing::Test {
 protected:
  void SetUp() override {
    http::Router router;
    router.add_prefix("GET", "/", [this](http::ServerRequest request) -> boost::asio::awaitable<http::ServerResponse> {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(request.path + " for " + std::string(request.headers.find("Host").value_or("")));
      }
      co_return http::ServerResponse::text(200, "The page of " + request.path, "text/plain");
    });
    Result<std::unique_ptr<http::Server>> started = http::Server::start(runtime_.executor(), std::move(router));
    ASSERT_TRUE(started);
    page_ = std::move(*started);
    port_ = std::to_string(page_->port());
    // Where the proxy's own lookups take names and addresses: the public
    // address the guard saw for public.test is the page's site, and so is
    // rebinding.test by name.
    const json::Value routes{{"203.0.113.8:" + port_, page_->port()}, {"rebinding.test:" + port_, page_->port()}};
    proxy_.emplace(fs::path(ZQV_FIXTURES_DIR) / "fake-proxy.py", dir_.path(),
                   std::vector<std::string>{log_.string(), json::to_compact(routes)});
    ASSERT_TRUE(proxy_->ready());
  }
  ~ProxyRebinding() override {
    page_.reset();
    runtime_.drain();
  }

  // The fetch tool's answer for `address` with these proxy variables. The
  // guard's lookups find public addresses, but none for unknown.test.
  ToolOutput fetch(std::map<std::string, std::string> variables, const std::string& address) {
    WebHttpOptions options;
    options.environment = [variables = std::move(variables)](const char* name) -> const char* {
      const auto it = variables.find(name);
      return it == variables.end() ? nullptr : it->second.c_str();
    };
    options.lookup = [](const std::string& host, std::uint16_t) -> std::optional<std::vector<IpAddress>> {
      if (host == "rebinding.test") return std::vector<IpAddress>{url::Ipv4{0xcb007107}};  // 203.0.113.7
      if (host == "public.test") return std::vector<IpAddress>{url::Ipv4{0xcb007108}};     // 203.0.113.8
      if (host == "inside.test") return std::vector<IpAddress>{url::Ipv4{0xcb007108}, url::Ipv4{0x0a000001}};
      if (host == "dual.test")
        return std::vector<IpAddress>{url::Ipv6{{0x2001, 0x4860, 0, 0, 0, 0, 0, 0x8888}}, url::Ipv4{0xcb007108}};
      return std::nullopt;
    };
    FetchContext context;
    context.http = *WebHttp::create(std::move(options));
    context.workspace = dir_.path() / "workspace";
    context.cache = std::make_shared<PageCache>();
    return fetch_page(context, address, 0, false);
  }
  std::string page(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + port_ + path;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string proxy_log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  async::Runtime runtime_;
  test::TempDir dir_;
  fs::path log_ = dir_.path() / "proxy.log";
  std::unique_ptr<http::Server> page_;
  std::string port_;
  std::optional<test::FixtureServer> proxy_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(ProxyRebinding, AProxiedRequestTunnelsToTheAddressTheGuardChecked) {
  const std::map<std::string, std::string> proxied{{"http_proxy", proxy_->origin()}, {"https_proxy", proxy_->origin()}};

  const ToolOutput rebound = fetch(proxied, page("rebinding.test", "/secret"));
  EXPECT_TRUE(rebound.is_error) << rebound.text;
  // A plain http page is asked of the proxy by the address checked, not
  // tunnelled to it: most proxies tunnel only to port 443.
  EXPECT_TRUE(has(proxy_log(), "GET http://203.0.113.7:" + port_ + "/secret HTTP/1.1\n")) << proxy_log();

  // The same path for a public site: through the proxy to the address
  // checked, the name still the request's Host.
  const ToolOutput site = fetch(proxied, page("public.test", "/hello"));
  EXPECT_FALSE(site.is_error) << site.text;
  EXPECT_TRUE(has(site.text, "The page of /hello")) << site.text;
  EXPECT_TRUE(has(proxy_log(), "GET http://203.0.113.8:" + port_ + "/hello HTTP/1.1\n")) << proxy_log();
  // A name with both kinds of address goes to its IPv4 one.
  EXPECT_FALSE(fetch(proxied, page("dual.test", "/both")).is_error);

  EXPECT_EQ(fetch(proxied, page("inside.test", "/x")).text,
            "Couldn't open " + page("inside.test", "/x") +
                ": inside.test is on this computer or its network, which the web tool doesn't open.");
  // A name the guard can't look up isn't handed to the proxy to look up.
  EXPECT_EQ(fetch(proxied, page("unknown.test", "/x")).text,
            "Couldn't open " + page("unknown.test", "/x") +
                ": couldn't connect to the site (unknown.test couldn't be looked up).");
  EXPECT_FALSE(has(proxy_log(), "inside.test")) << proxy_log();
  EXPECT_FALSE(has(proxy_log(), "unknown.test")) << proxy_log();

  EXPECT_EQ(seen(), (std::vector<std::string>{"/hello for public.test:" + port_, "/both for dual.test:" + port_}));
}

TEST_F(ProxyRebinding, AHostThatBypassesTheProxyIsCheckedAsItIsConnectedTo) {
  for (const char* bypassed : {"rebinding.test", "*"}) {
    const ToolOutput out =
        fetch({{"http_proxy", proxy_->origin()}, {"NO_PROXY", bypassed}}, page("rebinding.test", "/secret"));
    EXPECT_EQ(out.text, "Couldn't open " + page("rebinding.test", "/secret") +
                            ": couldn't connect to the site (127.0.0.1 is on this computer or its network).")
        << bypassed;
  }
  EXPECT_EQ(proxy_log(), "");
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace zqv::web
