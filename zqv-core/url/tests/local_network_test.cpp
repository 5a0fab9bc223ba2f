#include "zqv-core/url/local_network.hpp"

#include <gtest/gtest.h>

namespace zqv::url {
namespace {

std::optional<LocalNetwork> network_of(std::string_view host) {
  Result<Host> parsed = parse_host(host, true);
  EXPECT_TRUE(parsed) << host;
  const std::optional<IpAddress> address = parsed ? host_address(*parsed) : std::nullopt;
  EXPECT_TRUE(address) << host;
  return address ? local_network_of(*address) : std::nullopt;
}

// Which addresses share a network decides where a sign-in may go; which are
// local at all is the web guard's, and its tests go through every block.
TEST(LocalNetwork, AddressesOfOneBlockShareANetworkWhateverTheirForm) {
  using enum LocalNetwork;
  const std::pair<const char*, std::optional<LocalNetwork>> cases[] = {
      {"127.0.0.1", loopback},
      {"127.9.9.9", loopback},
      {"[::1]", loopback},
      {"[::ffff:127.0.0.1]", loopback},
      {"10.1.2.3", private_10},
      {"[::ffff:10.0.0.1]", private_10},
      {"172.31.255.1", private_172},
      {"192.168.7.7", private_192},
      {"[2002:c0a8:101::1]", private_192},
      {"169.254.169.254", link_local},
      {"[fe80::1]", link_local},
      {"[fd00::2]", unique_local},
      {"0.0.0.0", this_network},
      {"[::]", this_network},
      {"8.8.8.8", std::nullopt},
      {"172.32.0.1", std::nullopt},
      {"[2001:4860::8888]", std::nullopt},
  };
  for (const auto& [host, network] : cases) EXPECT_EQ(network_of(host), network) << host;
}

}  // namespace
}  // namespace zqv::url
