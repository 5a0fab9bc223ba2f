/*
 * Checks the small text helpers and the rule for where sign-in data may be sent, using fixed
 * inputs and exact expected answers. The text helpers are plain functions from input to output, so
 * those tests need no server and no set-up beyond an account record whose address is changed
 * between checks. The credential tests first parse a home address, then ask about target addresses
 * as raw text, since a target may be malformed or relative.
 */
#include <gtest/gtest.h>

#include "zqv-mail/caldav/detail/credential_host.hpp"
#include "zqv-mail/caldav/texts.hpp"

namespace zqv::mail {
namespace {

TEST(DescribeCalendarError, AddsTheFirstMatchingSentence) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The 404 case holds two known needles, "BadStatusCode(404)" and "NotFound", and must get only
  // the sentence of the earlier table row. The last two cases match nothing and come back
  // unchanged; the lower-case one shows that the search minds case.
  const Case cases[] = {
      {"listing the calendars: principal: RequestError(BadStatusCode(401))",
       "listing the calendars: principal: RequestError(BadStatusCode(401)) (the server refused the sign-in)"},
      {"x BadStatusCode(404) NotFound", "x BadStatusCode(404) NotFound (nothing was found at that address)"},
      {"finding the calendar service: service discovery: NotFound",
       "finding the calendar service: service discovery: NotFound (no calendar service was found there, or it "
       "could not be reached)"},
      {"the calendar server took too long", "the calendar server took too long (the server did not answer in time)"},
      {"list: Xml(unexpected end)", "list: Xml(unexpected end)"},
      {"badstatuscode(401)", "badstatuscode(401)"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_calendar_error(c.in), c.out) << c.in;
  EXPECT_NE(describe_calendar_error("BadStatusCode(403)").find("CalDAV API may be off"), std::string::npos);
}

TEST(CalendarTexts, PathsHostsAndTimes) {
  EXPECT_EQ(last_path_segment("/cal/user/work//"), "work");
  EXPECT_EQ(last_path_segment("work"), "work");
  EXPECT_EQ(last_path_segment("///"), "");
  EXPECT_EQ(redact_path_for_log("/caldav/v2/me@example.com/user"), "/caldav/v2/<account>/user");
  EXPECT_EQ(redact_path_for_log("a@b"), "<account>");

  Record account;
  for (const char* blank : {"", "   ", "not a url", "mailto:x@y"}) {
    account.server.caldav_url = blank;
    EXPECT_EQ(url_host(account), "") << blank;
  }
  // Spaces around the address are trimmed, the host comes back in lower case, and the port and
  // path are dropped.
  account.server.caldav_url = "  https://Cal.Example.com:8443/dav/ ";
  EXPECT_EQ(url_host(account), "cal.example.com");

  EXPECT_EQ(caldav_utc_text(0), "19700101T000000Z");
  EXPECT_EQ(caldav_utc_text(1711848600), "20240331T013000Z");
  EXPECT_TRUE(is_caldav_utc_text("20240331T013000Z"));
  // The dashed form has 20 characters and the next one, without its Z, has 15; the accepted form
  // has exactly 16.
  EXPECT_FALSE(is_caldav_utc_text("2024-03-31T01:30:00Z"));
  EXPECT_FALSE(is_caldav_utc_text("20240331T013000"));
}

TEST(CredentialHost, OnlyHttpsToTheSameRegistrableDomain) {
  auto home = url::parse("https://caldav.icloud.com/");
  ASSERT_TRUE(home);
  EXPECT_TRUE(credentials_may_go_to(*home, "https://caldav.icloud.com/123/principal/"));
  // Another host is accepted because both names share the registrable domain icloud.com.
  EXPECT_TRUE(credentials_may_go_to(*home, "https://p42-caldav.icloud.com:443/123/calendars/"));
  EXPECT_FALSE(credentials_may_go_to(*home, "http://caldav.icloud.com/"));
  EXPECT_FALSE(credentials_may_go_to(*home, "https://icloud.com.evil.example/"));
  EXPECT_FALSE(credentials_may_go_to(*home, "https://user:pw@caldav.icloud.com/"));
  EXPECT_FALSE(credentials_may_go_to(*home, "/relative"));

  // A public suffix is no shared domain: two sites under it are strangers.
  auto hosted = url::parse("https://alice.github.io/dav/");
  ASSERT_TRUE(hosted);
  EXPECT_FALSE(credentials_may_go_to(*hosted, "https://mallory.github.io/dav/"));
  EXPECT_EQ(registrable_domain("p1.cal.example.co.uk"), "example.co.uk");

  auto loopback = url::parse("https://127.0.0.1:5232/");
  ASSERT_TRUE(loopback);
  // For an IP address the whole address must be equal, while the port may differ.
  EXPECT_TRUE(credentials_may_go_to(*loopback, "https://127.0.0.1:9999/x"));
  EXPECT_FALSE(credentials_may_go_to(*loopback, "https://127.0.0.2:5232/x"));

  auto plain = url::parse("http://cal.example.com/");
  ASSERT_TRUE(plain);
  // A home address on plain http gets no credentials, not even for its own host.
  EXPECT_FALSE(credentials_may_go_to(*plain, "http://cal.example.com/"));
}

}  // namespace
}  // namespace zqv::mail
