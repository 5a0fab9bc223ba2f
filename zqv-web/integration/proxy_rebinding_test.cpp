// The fetch tool with a proxy set, against names that lead elsewhere than
// the tool's own lookup said (DNS rebinding): a page on this computer is
// never reached, neither through the proxy nor on a direct connection for a
// host the proxy is bypassed for.
#include <dlfcn.h>
#include <netdb.h>

#include "zqv-web/integration/proxy_fixture.hpp"

// This program's own name lookups, which the HTTP library's resolver calls
// too: "rebinding.test" leads to 127.0.0.1, as a rebinding name does once
// the guard has looked at it. Every other name is the system's.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) noexcept {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto system = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node && std::string_view(node) == "rebinding.test") node = "127.0.0.1";
  return system(node, service, hints, found);
}

namespace zqv::web::test {
namespace {

class ProxyRebinding : public ProxiedFetch {
 protected:
  // The public address the guard sees for public.test is the page's site
  // for the proxy, and so is rebinding.test by name.
  void SetUp() override { start({"203.0.113.8", "rebinding.test"}); }

  // The guard's lookups find public addresses, but none for unknown.test.
  ToolOutput fetch(std::map<std::string, std::string> variables, const std::string& address) {
    return ProxiedFetch::fetch(
        std::move(variables), address,
        [](const std::string& host, std::uint16_t) -> std::optional<std::vector<IpAddress>> {
          if (host == "rebinding.test") return std::vector<IpAddress>{url::Ipv4{0xcb007107}};
          if (host == "public.test") return std::vector<IpAddress>{url::Ipv4{0xcb007108}};
          if (host == "inside.test") return std::vector<IpAddress>{url::Ipv4{0xcb007108}, url::Ipv4{0x0a000001}};
          if (host == "dual.test")
            return std::vector<IpAddress>{url::Ipv6{{0x2001, 0x4860, 0, 0, 0, 0, 0, 0x8888}}, url::Ipv4{0xcb007108}};
          return std::nullopt;
        });
  }
};

TEST_F(ProxyRebinding, AProxiedRequestTunnelsToTheAddressTheGuardChecked) {
  const std::map<std::string, std::string> proxied = proxy_variables();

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
}  // namespace zqv::web::test
