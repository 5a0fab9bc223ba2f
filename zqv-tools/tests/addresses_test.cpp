/*
 * Pins down, mostly in tables of text and expected result, how tool addresses are normalised,
 * which may be granted and how a host is taken from one. The three work at different strictness:
 * canonical_address repairs what it can, is_allowed_address judges the text as it stands, and
 * address_host needs a port but keeps the host's case.
 */
#include "zqv-tools/addresses.hpp"

#include <gtest/gtest.h>

namespace zqv::tools {
namespace {

// http and https get their default port when none is given, while ftp needs an explicit one. Path,
// query and fragment are dropped, and ports are reread as numbers, so "0443" becomes 443 and 65536
// is out of range.
TEST(ToolAddresses, CanonicalForm) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://api.example.com", "https://api.example.com:443"},
      {"http://127.0.0.1", "http://127.0.0.1:80"},
      {"ftp://files.example.com", std::nullopt},
      {"ftp://files.example.com:21", "ftp://files.example.com:21"},
      {"HTTPS://API.Example.COM:8443/v1/x?q#f", "https://api.example.com:8443"},
      {"http://[::1]", "http://[::1]:80"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"https://a.example.com:+443", "https://a.example.com:443"},
      {"https://a.example.com:0443", "https://a.example.com:443"},
      {"https://a.example.com:-443", std::nullopt},
      {"https://a.example.com:65536", std::nullopt},
      {"https://a.example.com:4a3", std::nullopt},
      {"https://a.example.com:", std::nullopt},
      {"https://a.example.com:+", std::nullopt},
      {"https://user@a.example.com:443", std::nullopt},
      {"https://", std::nullopt},
      {"a.example.com:443", std::nullopt},
  };
  // The text is streamed so that a failure names the row it came from.
  for (const auto& [text, expected] : cases) EXPECT_EQ(canonical_address(text), expected) << text;
  EXPECT_EQ(format_canonical_address("HTTP", "Host", 8080), "http://host:8080");
  EXPECT_EQ(format_canonical_address("https", "bad host", std::nullopt), std::nullopt);
}

// Plain http is granted only for the loopback rows, and https only for dotted names in lowercase
// with an explicit port other than 0. The rows with 63 and 64 letters sit on either side of the
// longest label allowed.
TEST(ToolAddresses, WhichAddressesMayBeGranted) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.example.com:443", true},
      {"https://a-.b-.com:443", true},
      {"https://1.2.3.x4:443", true},
      {"http://127.0.0.1:8080", true},
      {"http://[::1]:8080", true},
      {"https://api.example.com:+443", true},
      {"https://api.example.com:0", false},
      {"https://localhost:443", false},
      {"https://example.com.:443", false},
      {"https://" + std::string(64, 'a') + ".com:443", false},
      {"https://" + std::string(63, 'a') + ".com:443", true},
      {"https://Api.example.com:443", false},
      {"https://a_b.example.com:443", false},
      {"https://-a.example.com:443", false},
      {"https://10.0.0.1:443", false},
      {"http://localhost:80", false},
      {"http://192.168.1.2:80", false},
      {"HTTPS://api.example.com:443", false},
      {"ftp://api.example.com:21", false},
      {"https://api.example.com", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_allowed_address(text), expected) << text;
}

// A loopback address becomes Loopback with its port only under http; under https the same digits
// stay an ordinary host text.
TEST(ToolAddresses, HostOfAnAddress) {
  EXPECT_EQ(address_host("https://API.example.com:443"), AddressHost{std::string("API.example.com")});
  EXPECT_EQ(address_host("http://127.0.0.1:0"), AddressHost{Loopback{0}});
  EXPECT_EQ(address_host("http://[::1]:+9"), AddressHost{Loopback{9}});
  EXPECT_EQ(address_host("https://127.0.0.1:443"), AddressHost{std::string("127.0.0.1")});
  EXPECT_EQ(address_host("https://api.example.com"), std::nullopt);
  EXPECT_EQ(address_host("api.example.com:443"), std::nullopt);
}

}  // namespace
}  // namespace zqv::tools
