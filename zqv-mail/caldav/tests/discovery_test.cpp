/*
 * Checks which addresses calendar_home accepts and how discover_service ends when DNS refuses or
 * misleads it. DNS is a fake whose answers each test sets before calling discover, and the
 * expected endings are compared through the error's kind or its debug text.
 */
#include <gtest/gtest.h>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-mail/caldav/discovery.hpp"

namespace zqv::mail::caldav {
namespace {

// Gives the same records for whatever name is asked and notes SRV and TXT names in one list, so a
// test can check both which look-ups were made and their order.
struct FakeDns final : Resolver {
  std::vector<SrvRecord> records;
  std::vector<std::string> texts;
  std::vector<std::string> asked;
  Result<std::vector<SrvRecord>> srv(std::string_view name) override {
    asked.emplace_back(name);
    return records;
  }
  Result<std::vector<std::string>> txt(std::string_view name) override {
    asked.emplace_back(name);
    return texts;
  }
};

TEST(CalendarHome, SchemesAndHosts) {
  struct Case {
    const char* address;
    const char* error;  // empty: accepted
  };
  // The spaces around the caldavs address must not matter, and its scheme has to come out as
  // https. Known but unencrypted schemes give "NotAvailable", while ftp gives "UnknownScheme".
  const Case cases[] = {
      {"https://cal.example.com/", ""},
      {" caldavs://cal.example.com/dav ", ""},
      {"cal.example.com", "MissingScheme"},
      {"http://cal.example.com/", "NotAvailable"},
      {"caldav://cal.example.com/", "NotAvailable"},
      {"ftp://cal.example.com/", "UnknownScheme"},
  };
  for (const auto& c : cases) {
    auto home = calendar_home(c.address);
    if (*c.error) {
      ASSERT_TRUE(std::holds_alternative<DiscoveryError>(home)) << c.address;
      EXPECT_EQ(std::get<DiscoveryError>(home).kind, c.error) << c.address;
    } else {
      ASSERT_TRUE(std::holds_alternative<url::Url>(home)) << c.address;
      EXPECT_EQ(std::get<url::Url>(home).scheme, "https");
    }
  }
}

class Discovery : public ::testing::Test {
 protected:
  // Builds a new client on each call, so a test can change dns and run again without a base path
  // left over from the previous run.
  std::optional<DiscoveryError> discover() {
    auto home = std::get<url::Url>(calendar_home("https://example.com/"));
    auto http = std::make_shared<http::Client>(std::move(*http::Client::create()));
    Client client(home, "https://example.com/", Credentials{"me@example.com", std::string("pw")}, http);
    return async::wait_on(runtime.executor(), discover_service(client, dns, runtime.blocking_pool()));
  }
  async::Runtime runtime;
  FakeDns dns;
};

TEST_F(Discovery, ServiceHostsOutsideTheDomainAreNeverAsked) {
  dns.records = {{0, 0, 443, "calendars.attacker.example."}};
  auto error = discover();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->debug(), "NotAvailable");
  // The TXT record of a refused service isn't even read.
  EXPECT_EQ(dns.asked, (std::vector<std::string>{"_caldavs._tcp.example.com"}));
}

TEST_F(Discovery, NoServiceAndMalformedPath) {
  // A target of "." is how an SRV record says that the service is not offered at this domain.
  dns.records = {{0, 0, 0, "."}};
  EXPECT_EQ(discover()->debug(), "NotAvailable");
  // This target lies inside example.com, so the TXT record is read this time, and its missing
  // "path=" decides the result.
  dns.records = {{0, 0, 443, "p1.example.com"}};
  dns.texts = {"context=/dav/"};
  EXPECT_EQ(discover()->debug(), "MalformedRecord(missing expected prefix path= from TXT record)");
}

}  // namespace
}  // namespace zqv::mail::caldav
