// SRV and TXT look-ups through c-ares against dnsmasq on a loopback port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "zqv-core/testing/dnsmasq.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/caldav/dns.hpp"

namespace zqv::mail::caldav {
namespace {

TEST(CaresResolver, ReadsSrvAndTxtFromDnsmasq) {
  if (!std::filesystem::exists(zqv::test::kDnsmasq)) GTEST_SKIP() << "dnsmasq-base is not installed";
  const zqv::test::TempDir dir;
  // dnsmasq takes name, target, port, priority and weight in that order: the first record has port
  // 8443, priority 1 and weight 5. The second has the lower priority value, 0, and so is preferred
  // by SRV rules.
  zqv::test::Dnsmasq dnsmasq(dir.path(), {"--srv-host=_caldavs._tcp.example.test,cal.example.test,8443,1,5",
                                          "--srv-host=_caldavs._tcp.example.test,elsewhere.invalid,443,0,5",
                                          "--txt-record=_caldavs._tcp.example.test,path=/dav/"});
  ASSERT_TRUE(dnsmasq.ready()) << "dnsmasq didn't start on any of five ports";
  const std::uint16_t port = dnsmasq.port();

  // The port is part of the server text because dnsmasq listens on one picked at start. The limit
  // of one second replaces the default of five.
  auto resolver = make_resolver({"127.0.0.1:" + std::to_string(port)}, std::chrono::milliseconds(1000));
  auto srv = resolver->srv("_caldavs._tcp.example.test");
  auto txt = resolver->txt("_caldavs._tcp.example.test");
  // A name without records has to succeed with an empty list, which discovery can tell apart from
  // a DNS failure.
  auto none = resolver->srv("_caldavs._tcp.nothing.test");

  ASSERT_TRUE(srv) << srv.error().full_text();
  ASSERT_EQ(srv->size(), 2u);
  // DNS promises no order among records and the resolver doesn't sort them, so the test sorts by
  // priority before it checks positions: 0 is elsewhere.invalid, 1 is cal.example.test.
  std::sort(srv->begin(), srv->end(), [](const SrvRecord& a, const SrvRecord& b) { return a.priority < b.priority; });
  EXPECT_EQ((*srv)[0].target, "elsewhere.invalid");
  EXPECT_EQ((*srv)[1].target, "cal.example.test");
  EXPECT_EQ((*srv)[1].port, 8443);
  ASSERT_TRUE(txt) << txt.error().full_text();
  EXPECT_EQ(*txt, (std::vector<std::string>{"path=/dav/"}));
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace zqv::mail::caldav
