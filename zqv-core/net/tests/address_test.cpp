/*
 * Checks origins and the private-address test against tables of literal addresses. The origin
 * table pairs each address with its expected text, or with none where parsing must refuse it. The
 * locality test runs two lists, one that must be private and one that must not, and each failure
 * prints the address concerned.
 */
#include "zqv-core/net/address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zqv::net {
namespace {

struct OriginCase {
  const char* url;
  std::optional<std::string> origin;
};

// Expected values are what Node 20's `new URL(x).origin` gives, except that
// schemes other than http and https give none.
TEST(NormalizeHttpUrl, MatchesTheUrlStandardsOrigin) {
  // Covers default ports dropped per scheme (443 goes with https but stays with http), credentials
  // and paths left out, and number forms of IPv4: 0300 and 0250 are octal for 192 and 168. A name
  // whose last label is a number must be a valid IPv4, so five parts or a 256 give none, as does a
  // port above 65535.
  const OriginCase cases[] = {
      {"HTTPS://Example.COM:443/v1?q=1#f", "https://example.com"},
      {"  https://API.openai.com/v1/  ", "https://api.openai.com"},
      {"https://api.openai.com", "https://api.openai.com"},
      {"http://example.com:443", "http://example.com:443"},
      {"https://example.com:8080/x", "https://example.com:8080"},
      {"http://u:p@host.example/", "http://host.example"},
      {"ftp://x.com", std::nullopt},
      {"file:///etc", std::nullopt},
      {"example.com", std::nullopt},
      {"http://", std::nullopt},
      {"http:example.com", "http://example.com"},
      {"http://127.1", "http://127.0.0.1"},
      {"http://0x7f.1:80", "http://127.0.0.1"},
      {"http://0300.0250.1.1", "http://192.168.1.1"},
      {"http://[::1]:80/x", "http://[::1]"},
      {"http://[0:0:0:0:0:ffff:127.0.0.1]", "http://[::ffff:7f00:1]"},
      {"http://[2001:db8:0:0:1:0:0:1]", "http://[2001:db8::1:0:0:1]"},
      {"https://[::]:443", "https://[::]"},
      {"http://bücher.example", "http://xn--bcher-kva.example"},
      {"http://EXAMPLE.com.", "http://example.com."},
      {"http://a b.com", std::nullopt},
      {"http://example.com:99999", std::nullopt},
      {"http://example.com:", "http://example.com"},
      {"http://exa%41mple.com", "http://exaample.com"},
      {"http:\\\\example.com\\path", "http://example.com"},
      {"http://1.2.3.4.5", std::nullopt},
      {"http://256.1.1.1", std::nullopt},
      {"http://[::1", std::nullopt},
  };
  for (const OriginCase& c : cases) EXPECT_EQ(normalize_http_url(c.url), c.origin) << c.url;
}

TEST(IsPrivateAddress, LocalNamesLoopbackAndPrivateRanges) {
  for (const char* url :
       {"http://[::1]", "http://LOCALHOST:1234", "http://172.31.255.255", "http://[fd00::1]", "http://[fe80::1]",
        "http://127.1", "http://box.localhost", "http://nas.local/v1", "http://pc.lan", "http://a.home.arpa",
        "http://svc.internal", "http://10.1.2.3", "http://192.168.0.5", "http://169.254.1.1",
        // Beyond the plain ranges: the unspecified addresses and IPv6 forms of private IPv4.
        "http://0.0.0.0", "http://[::]", "http://[::ffff:127.0.0.1]", "http://[::ffff:10.0.0.1]",
        "http://[::127.0.0.1]", "http://[::ffff:c0a8:1]"}) {
    EXPECT_TRUE(is_private_address(url)) << url;
  }
  for (const char* url :
       {"http://172.32.0.1", "http://100.64.0.1", "https://api.openai.com/v1", "http://8.8.8.8", "http://[2001:db8::1]",
        "http://[::ffff:8.8.8.8]", "http://notlocal", "http://local", "http://", "not a url", "ftp://127.0.0.1"}) {
    EXPECT_FALSE(is_private_address(url)) << url;
  }
}

}  // namespace
}  // namespace zqv::net
