// The calendar service against a Google-like CalDAV server on 127.0.0.1:
// the Google road (bearer sign-in, home set refused, collections only with
// their slash), slow display names, an answer over 32 MiB, a server slower
// than an account's limit, and a calendar on another host that must never
// see the account's token.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/calendar_service/integration/fixture_process.hpp"
#include "zqv-mail/calendar_service/methods.hpp"

namespace zqv::mail {
namespace google_fake_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2024-03-26T00:00Z to 2024-03-29T00:00Z.
constexpr std::int64_t kFrom = 1'711'411'200'000;
// Three days after kFrom, in milliseconds: 259,200,000 more.
constexpr std::int64_t kTo = 1'711'670'400'000;

// Answers lookups with a successful but empty list, so the service sees a name without records,
// not a failed lookup, and the tests don't depend on the machine's DNS.
class NoRecords final : public caldav::Resolver {
 public:
  Result<std::vector<caldav::SrvRecord>> srv(std::string_view) override { return std::vector<caldav::SrvRecord>{}; }
  Result<std::vector<std::string>> txt(std::string_view) override { return std::vector<std::string>{}; }
};

class GoogleFake : public ::testing::Test {
 protected:
  // Starts the fake with its options (the waits among them).
  void start(std::vector<std::string> options) {
    // The directory goes in front of the options as the first argument. The port file and the CA
    // certificate are later read from below the same directory, so these paths must change
    // together.
    options.insert(options.begin(), (dir_.path() / "google").string());
    google_ = std::make_unique<testing::FixtureProcess>("fake-google-caldav.py", std::move(options),
                                                        dir_.path() / "google" / "port");
    // The port stays 0 when the process can't be spawned or takes no connection within 300 tries,
    // 50 ms apart.
    ASSERT_NE(google_->port(), 0) << "the fake did not start";
  }

  // A Google account signed in with a token, its calendar address on the fake.
  Record account(const std::string& address) const {
    Record a;
    a.id = "g-" + address.substr(0, address.find('@'));
    a.address = address;
    a.provider = Provider::google;
    a.via = Via::oauth;
    // The port is known only once the fake runs, so start must come before this.
    a.server.caldav_url = "https://127.0.0.1:" + std::to_string(google_->port()) + "/caldav/v2/" + address + "/user";
    return a;
  }

  // Builds a service whose login hands out the given token for whichever account asks, with no
  // provider involved. A wrong token therefore shows up only when the server refuses it. The
  // service borrows the fixture's blocking pool and must not outlive the fixture.
  CalendarService service(std::string token, CalendarLimits limits = {}) {
    CalendarService::Options o;
    o.login = [token](const Record& a) -> async::Task<std::variant<caldav::Credentials, LoginFailure>> {
      // A login makes a new cell from the captured text, so two logins don't share one.
      co_return caldav::Credentials{a.address, std::make_shared<caldav::TokenCell>(token)};
    };
    o.accounts = [] { return std::vector<Record>{}; };  // nothing is kept between calls
    o.pool = &runtime_.blocking_pool();
    // The fake is reached over https, and its certificate has to be checked against a CA from its
    // own directory, not the system's.
    o.http.ca_file = (dir_.path() / "google" / "tls" / "ca.pem").string();
    o.resolver = std::make_shared<NoRecords>();
    o.limits = limits;
    return CalendarService(std::move(o));
  }

  CalendarsReply calendars(CalendarService& s, const Record& a) {
    // Blocks the test's thread until the coroutine has ended on the runtime's executor, so the
    // tests read as plain sequential code.
    return async::wait_on(runtime_.executor(), list_all_calendars(s, {a}));
  }
  EventsReply events(CalendarService& s, const Record& a) {
    return async::wait_on(runtime_.executor(), read_all_events(s, {a}, kFrom, kTo));
  }
  static std::vector<std::string> titles(const EventsReply& reply) {
    std::vector<std::string> out;
    // Title and start are joined so that one comparison covers the titles, their times and their
    // order.
    for (const auto& e : reply.events) out.push_back(e.title + "@" + std::to_string(e.start_ms));
    return out;
  }
  static bool mentions(const std::vector<Problem>& problems, std::string_view text) {
    for (const auto& p : problems)
      if (p.detail && p.detail->find(text) != std::string::npos) return true;
    return false;
  }
  // Used for the messages of failed checks, where the list may be empty and must not be indexed.
  static std::string first(const std::vector<Problem>& problems) { return problems.empty() ? "" : problems[0].text(); }
  static std::vector<std::string> details(const std::vector<Problem>& problems) {
    std::vector<std::string> out;
    // A problem without a detail still gives an entry, so comparing the list also checks the
    // number of problems.
    for (const auto& p : problems) out.push_back(p.detail.value_or(""));
    return out;
  }

  // Members are destroyed in reverse order: the fake is stopped first, then the runtime ends, and
  // only then does the directory the fake was given go.
  zqv::test::TempDir dir_;
  async::Runtime runtime_;
  std::unique_ptr<testing::FixtureProcess> google_;
};

TEST_F(GoogleFake, GoogleRoadWithABearerToken) {
  start({});
  auto s = service("good-token");
  const Record ann = account("ann@gmail.com");
  auto listed = calendars(s, ann);
  EXPECT_FALSE(listed.failed) << first(listed.problems);
  ASSERT_EQ(listed.calendars.size(), 2u);
  EXPECT_EQ(listed.calendars[0],
            (Calendar{"g-ann:/caldav/v2/ann@gmail.com/events/", "ann@gmail.com", "ann@gmail.com"}));
  EXPECT_EQ(listed.calendars[1].name, "Team");

  auto read = events(s, ann);
  EXPECT_FALSE(read.incomplete) << first(read.problems);
  // Standup falls at 09:00 UTC on 26, 27 and 28 March 2024 and Review at 14:00 UTC on the 27th.
  // The events come ordered by start, so Review stands between two occurrences of the repeating
  // one.
  EXPECT_EQ(titles(read), (std::vector<std::string>{"Standup@1711443600000", "Standup@1711530000000",
                                                    "Review@1711548000000", "Standup@1711616400000"}));
}

TEST_F(GoogleFake, RefusedTokenIsAProblem) {
  start({});
  auto s = service("expired-token");
  const Record ann = account("ann@gmail.com");
  auto listed = calendars(s, ann);
  EXPECT_TRUE(listed.failed);
  EXPECT_TRUE(mentions(listed.problems, "(the server refused the sign-in)")) << first(listed.problems);
  // Nothing could be listed: the account's own calendar is still offered.
  ASSERT_EQ(listed.calendars.size(), 1u);
  // The offered calendar has the same id as the first one of a successful listing, although the
  // account's own address ends in "/user" and not in "/events/".
  EXPECT_EQ(listed.calendars[0].id, "g-ann:/caldav/v2/ann@gmail.com/events/");
}

TEST_F(GoogleFake, DisplayNamesSlowerThanAnExchangeFallBackToTheAddress) {
  start({"--name-delay", "4"});
  CalendarLimits limits;
  // Only the limit of a single exchange is lowered; the account's whole limit keeps its default,
  // so the late names don't fail the listing.
  limits.exchange = 2s;
  auto s = service("good-token", limits);
  auto listed = calendars(s, account("ann@gmail.com"));
  EXPECT_FALSE(listed.failed);
  ASSERT_EQ(listed.calendars.size(), 2u);
  // Both names are the last part of the calendar's address, and since both addresses end in
  // "events/", the two can't be told apart by name here.
  EXPECT_EQ(listed.calendars[0].name, "events");
  EXPECT_EQ(listed.calendars[1].name, "events");
}

TEST_F(GoogleFake, AnAnswerOver32MiBIsCutAndTheOtherCalendarsStillCount) {
  start({});
  auto s = service("good-token");
  auto read = events(s, account("huge@gmail.com"));
  // The reading is marked incomplete but isn't thrown away: the oversized calendar gives a
  // problem, and Review from the other one is still returned.
  EXPECT_TRUE(read.incomplete);
  EXPECT_TRUE(mentions(read.problems, "larger than 32 MiB")) << first(read.problems);
  EXPECT_EQ(titles(read), (std::vector<std::string>{"Review@1711548000000"}));
}

TEST_F(GoogleFake, AServerSlowerThanTheAccountLimit) {
  start({"--sleep", "3"});
  CalendarLimits limits;
  // The limit of 1.5 s covers the account's whole work, against the fake's sleep option of 3.
  // Listing and reading are checked one after the other with the same service, so the second call
  // must also end by its own limit.
  limits.account = 1500ms;
  auto s = service("good-token", limits);
  const Record sleepy = account("sleepy@gmail.com");
  auto listed = calendars(s, sleepy);
  EXPECT_TRUE(listed.failed);
  EXPECT_EQ(details(listed.problems), (std::vector<std::string>{"the calendar server took too long"}));
  auto read = events(s, sleepy);
  EXPECT_TRUE(read.incomplete);
  // The events' text names the host and the step, while the listing's detail above is the bare
  // timeout text. The comparison is exact, so a change of wording has to be made here too.
  EXPECT_EQ(details(read.problems),
            (std::vector<std::string>{"127.0.0.1: the calendar server took too long to read the events"}));
  EXPECT_EQ(read.problems[0].params.at("reason"), "tooSlow");
}

TEST_F(GoogleFake, ACalendarOnAnotherHostNeverGetsTheToken) {
  const fs::path logger_dir = dir_.path() / "logger";
  // The logger starts first because its port is part of the option given to the fake.
  testing::FixtureProcess logger("header-logger.py", {logger_dir.string()}, logger_dir / "port");
  ASSERT_NE(logger.port(), 0);
  // The logger is named "localhost" while the account's address says 127.0.0.1. Both reach this
  // machine, but as hosts they differ, and that is what the domain rule compares.
  start({"--elsewhere", "https://localhost:" + std::to_string(logger.port()) + "/cal/"});
  auto s = service("good-token");
  const Record ann = account("ann@gmail.com");
  auto listed = calendars(s, ann);
  // The foreign calendar is still listed as the third one; it is refused only when its events are
  // to be read.
  ASSERT_EQ(listed.calendars.size(), 3u);
  auto read = events(s, ann);
  EXPECT_TRUE(read.incomplete);
  EXPECT_TRUE(mentions(read.problems, "outside the calendar address's domain")) << first(read.problems);
  // The four events match the number the plain bearer test gets, so the refused calendar costs the
  // others nothing.
  EXPECT_EQ(read.events.size(), 4u);
  std::stringstream requests;
  requests << std::ifstream(logger_dir / "requests.jsonl").rdbuf();
  // Compares the logger's whole request file instead of searching it for the token, so a request
  // sent without the token would fail the test as well.
  EXPECT_EQ(requests.str(), "");
}

}  // namespace google_fake_test
}  // namespace zqv::mail
