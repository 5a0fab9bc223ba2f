// The fetch tool behind a proxy with the system's own name lookups, as on a
// person's machine: glibc asks the nameserver of /etc/resolv.conf, here a
// dnsmasq with the test's names. Run by private_resolver.sh, in namespaces
// where that nameserver is 127.0.0.1 and the machine's own is untouched.
#include <netdb.h>

#include "zqv-core/testing/dnsmasq.hpp"
#include "zqv-web/integration/proxy_fixture.hpp"

namespace zqv::web::test {
namespace {

class SystemResolver : public ProxiedFetch {
 protected:
  // The proxy's own lookups take rebound.test, by name, to this computer;
  // the public address the resolver gives public.test leads to the site.
  void SetUp() override { start({"203.0.113.8", "rebound.test"}); }
};

TEST_F(SystemResolver, AProxiedFetchGoesToTheAddressTheResolverGave) {
  zqv::test::Dnsmasq dnsmasq(dir_.path(),
                             {"--host-record=public.test,203.0.113.8", "--host-record=rebound.test,203.0.113.7",
                              "--host-record=inside.test,10.0.0.1"},
                             53);
  ASSERT_TRUE(dnsmasq.ready()) << "dnsmasq can't serve port 53 here: run this test through private_resolver.sh";
  addrinfo* found = nullptr;
  ASSERT_EQ(::getaddrinfo("public.test", nullptr, nullptr, &found), 0) << "the system's resolver doesn't ask dnsmasq";
  ::freeaddrinfo(found);

  const ToolOutput site = fetch(proxy_variables(), page("public.test", "/hello"));
  EXPECT_FALSE(site.is_error) << site.text;
  EXPECT_TRUE(has(site.text, "The page of /hello")) << site.text;
  EXPECT_TRUE(has(proxy_log(), "GET http://203.0.113.8:" + port_ + "/hello HTTP/1.1\n")) << proxy_log();

  // The proxy is asked for the address checked, never the name it would take home.
  EXPECT_TRUE(fetch(proxy_variables(), page("rebound.test", "/secret")).is_error);
  EXPECT_TRUE(has(proxy_log(), "GET http://203.0.113.7:" + port_ + "/secret HTTP/1.1\n")) << proxy_log();
  EXPECT_EQ(fetch(proxy_variables(), page("inside.test", "/x")).text,
            "Couldn't open " + page("inside.test", "/x") +
                ": inside.test is on this computer or its network, which the web tool doesn't open.");
  // A name this computer can't look up isn't handed to the proxy to look up.
  EXPECT_EQ(fetch(proxy_variables(), page("unknown.test", "/x")).text,
            "Couldn't open " + page("unknown.test", "/x") +
                ": couldn't connect to the site (unknown.test couldn't be looked up).");
  for (const char* name : {"rebound.test", "inside.test", "unknown.test"})
    EXPECT_FALSE(has(proxy_log(), name)) << proxy_log();
  EXPECT_EQ(seen(), std::vector<std::string>{"/hello for public.test:" + port_});
}

}  // namespace
}  // namespace zqv::web::test
