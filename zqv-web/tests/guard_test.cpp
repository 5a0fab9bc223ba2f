/*
 * Checks which addresses the web tool may open. guard_check_url judges the parsed address first
 * and, for a name, what the lookup returns; filter_resolved sorts a list of resolved addresses.
 * Lookups are passed in as functions, so no test touches the network. The two functions differ on
 * purpose in strictness: one private address refuses the whole URL, while the filter just removes
 * it.
 */
#include "zqv-web/guard.hpp"

#include <gtest/gtest.h>

namespace zqv::web {
namespace {

// The lookup finds nothing, so a refusal must come from the text of the address itself. An empty
// result means the address passes, which also shows that a failed lookup is no reason to refuse.
std::optional<std::string> refusal(std::string_view text, bool allow_loopback = false) {
  const Lookup no_lookup = [](const std::string&, std::uint16_t) { return std::nullopt; };
  std::optional<GuardError> error = guard_check_url(text, allow_loopback, no_lookup);
  if (!error) return std::nullopt;
  return error->display();
}

// Takes the host as the guard prints it, after parsing, so the expected value can differ from what
// was typed.
std::string local(std::string_view what) {
  return std::string(what) + " is on this computer or its network, which the web tool doesn't open";
}

// Hosts as node's WHATWG `URL` reads them; the guard judges what the parser made.
TEST(Guard, HostileFormsAreRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"http://127.0.0.1/", local("127.0.0.1")},
      {"http://2130706433/", local("127.0.0.1")},
      {"http://0x7f.1/", local("127.0.0.1")},
      {"http://0177.0.0.01/", local("127.0.0.1")},
      {"http://127.1/", local("127.0.0.1")},
      {"http://127.0.0.1./", local("127.0.0.1")},
      {"http://[::1]/", local("::1")},
      {"http://[::]/", local("::")},
      {"http://[::ffff:10.0.0.1]/", local("::ffff:10.0.0.1")},
      {"http://[::ffff:7f00:1]/", local("::ffff:127.0.0.1")},
      {"http://[64:ff9b::a9fe:a9fe]/", local("64:ff9b::a9fe:a9fe")},
      {"http://[2002:c0a8:101::1]/", local("2002:c0a8:101::1")},
      {"http://[::127.0.0.1]/", local("::7f00:1")},
      {"http://[fec0::1]/", local("fec0::1")},
      {"http://[fe80::1]/", local("fe80::1")},
      {"http://[fd00::5]/", local("fd00::5")},
      {"http://[ff02::1]/", local("ff02::1")},
      {"http://[2001:db8::1]/", local("2001:db8::1")},
      {"http://169.254.169.254/latest", local("169.254.169.254")},
      {"http://100.64.0.1/", local("100.64.0.1")},
      {"http://192.0.0.9/", local("192.0.0.9")},
      {"http://198.19.1.1/", local("198.19.1.1")},
      {"http://255.255.255.255/", local("255.255.255.255")},
      {"http://0.0.0.0/", local("0.0.0.0")},
      {"http://LocalHost./", local("localhost.")},
      {"http://a.localhost/", local("a.localhost")},
      {"http://printer.local/", local("printer.local")},
      {"http://metadata.google.internal/", local("metadata.google.internal")},
      {"http://intranet/", local("intranet")},
      {"http://gpu-box:8080/", local("gpu-box")},
      {"http://%6c%6fcalhost/", local("localhost")},
      {"ftp://example.com/", "only web addresses (http, https) can be opened, not ftp:"},
      {"FILE:///etc/passwd", "only web addresses (http, https) can be opened, not file:"},
      {"mailto:a@b.c", "only web addresses (http, https) can be opened, not mailto:"},
      {"About:blank", "only web addresses (http, https) can be opened, not about:"},
      {"http://me:pw@example.com/", "not a usable web address: an address with a name and password in it isn't opened"},
      {"http://me@example.com/", "not a usable web address: an address with a name and password in it isn't opened"},
      {"http://me@127.0.0.1/", "not a usable web address: an address with a name and password in it isn't opened"},
      {"example.com", "not a usable web address: missing scheme"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(text), expected) << text;
}

TEST(Guard, PublicAddressesPass) {
  for (const char* text : {"https://example.com/a", "http://8.8.8.8/", "http://192.0.2.1/", "http://172.32.0.1/",
                           "http://[2001:4860::8888]/", "http://[64:ff9b::808:808]/", "http://[2002:808:808::1]/",
                           "http://[::ffff:8.8.8.8]/", "about:blank", "https://xn--bcher-kva.de/"})
    EXPECT_EQ(refusal(text), std::nullopt) << text;
}

TEST(Guard, AllowLoopbackLetsOnlyTheTwoLoopbackAddressesThrough) {
  EXPECT_EQ(refusal("http://127.0.0.1:8080/", true), std::nullopt);
  EXPECT_EQ(refusal("http://[::1]:9/", true), std::nullopt);
  // With loopback allowed, a name and password no longer cause a refusal for this host.
  EXPECT_EQ(refusal("http://u:p@127.0.0.1/", true), std::nullopt);
  EXPECT_EQ(refusal("http://127.0.0.2/", true), local("127.0.0.2"));
  EXPECT_EQ(refusal("http://localhost/", true), local("localhost"));
}

TEST(Guard, ANameWithOnePrivateAddressIsRefusedButTheResolverKeepsThePublicOnes) {
  const std::vector<IpAddress> mixed{url::Ipv4{0x08080808}, url::Ipv4{0x0a000001}};
  std::uint16_t seen_port = 0;
  const Lookup lookup = [&](const std::string&, std::uint16_t port) {
    seen_port = port;
    return std::optional(mixed);
  };
  std::optional<GuardError> error = guard_check_url("https://mixed.example/", false, lookup);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), local("mixed.example"));
  // The address names no port, so the lookup must get the default for https; below, the explicit
  // 81 is passed on.
  EXPECT_EQ(seen_port, 443);
  ASSERT_FALSE(guard_check_url("http://mixed.example:81/", false, [&](const std::string&, std::uint16_t port) {
    seen_port = port;
    return std::optional(std::vector<IpAddress>{url::Ipv4{0x08080808}});
  }));
  EXPECT_EQ(seen_port, 81);

  // The result holds either the usable addresses or a refusal text. std::get throws on the wrong
  // one, which would fail the test.
  const Filtered kept = filter_resolved("mixed.example", mixed);
  ASSERT_TRUE(std::holds_alternative<std::vector<IpAddress>>(kept));
  EXPECT_EQ(std::get<std::vector<IpAddress>>(kept).size(), 1u);
  // 0x7f000001 is 127.0.0.1. With no public address left, the filter gives the refusal text
  // instead of an empty list.
  EXPECT_EQ(std::get<std::string>(filter_resolved("inside.example", {url::Ipv4{0x7f000001}})),
            "inside.example is on this computer or its network");
  // No addresses at all is not a refusal: the list comes back empty.
  EXPECT_TRUE(std::get<std::vector<IpAddress>>(filter_resolved("none.example", {})).empty());
}

}  // namespace
}  // namespace zqv::web
