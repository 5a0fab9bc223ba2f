// The calendar service against Radicale on 127.0.0.1 over TLS with a CA of
// this run: discovery, listing, events with repeats expanded, and the
// problems a refused sign-in gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/calendar_service/integration/fixture_process.hpp"
#include "zqv-mail/calendar_service/methods.hpp"
#include "zqv-mail/icalendar/bounded_expand.hpp"

namespace zqv::mail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUser = "me@example.com";

void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Radicale {
 public:
  explicit Radicale(const fs::path& dir)
      : dir_(dir), process_("radicale-fixture.py", {dir.string(), kUser, "secret"}, dir / "port") {}
  int port() const { return process_.port(); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port()) + "/"; }
  std::string ca() const { return (dir_ / "ca.pem").string(); }

 private:
  fs::path dir_;
  testing::FixtureProcess process_;
};

// No DNS here: the address is an IP, and a name would find no SRV record.
class NoRecords final : public caldav::Resolver {
 public:
  Result<std::vector<caldav::SrvRecord>> srv(std::string_view) override { return std::vector<caldav::SrvRecord>{}; }
  Result<std::vector<std::string>> txt(std::string_view) override { return std::vector<std::string>{}; }
};

class RadicaleCalendars : public ::testing::Test {
 protected:
  void SetUp() override {
    seed();
    radicale_ = std::make_unique<Radicale>(dir_.path());
    ASSERT_NE(radicale_->port(), 0) << "Radicale did not start";
    account_.id = "acc1";
    account_.address = kUser;
    account_.server.caldav_url = radicale_->url();
  }

  // The calendars Radicale starts with.
  virtual void seed() {
    put(dir_.path() / "seed/work/displayname", "Work");
    put(dir_.path() / "seed/work/standup.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\n"
        "DTSTART;TZID=Europe/Berlin:20240325T093000\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY;COUNT=10\r\n"
        "EXDATE;TZID=Europe/Berlin:20240327T093000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    put(dir_.path() / "seed/work/lunch.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:lunch\r\nSUMMARY:Lunch\r\n"
        "LOCATION:Canteen\r\nDTSTART:20240326T110000Z\r\nDTEND:20240326T120000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    put(dir_.path() / "seed/home/.keep", "");
  }

  CalendarService service(std::string password, CalendarLimits limits = {}) {
    CalendarService::Options o;
    o.limits = limits;
    o.login = [password](const Record& a) -> async::Task<std::variant<caldav::Credentials, LoginFailure>> {
      co_return caldav::Credentials{a.address, password};
    };
    o.accounts = [this] { return std::vector<Record>{account_}; };
    o.pool = &runtime_.blocking_pool();
    o.http.ca_file = radicale_->ca();
    o.resolver = std::make_shared<NoRecords>();
    return CalendarService(std::move(o));
  }

  test::TempDir dir_;
  std::unique_ptr<Radicale> radicale_;
  Record account_;
  async::Runtime runtime_;
};

// The processes this one has started and not yet reaped.
std::size_t child_processes() {
  std::size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (std::string pid; in >> pid;) ++n;
  }
  return n;
}

// An object with an event whose rule libical can't finish a step of: it
// seeks the next Monday that is a 29th of February second by second.
std::string looping_object(const std::string& uid) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:Loop " +
         uid +
         "\r\nDTSTART:20240326T090000Z\r\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Beside the usual events, one that loops.
class RadicaleWithALoopingRule : public RadicaleCalendars {
 protected:
  void seed() override {
    RadicaleCalendars::seed();
    put(dir_.path() / "seed/work/loop.ics", looping_object("loop"));
  }
};

TEST_F(RadicaleWithALoopingRule, TheEventsAnswerInTimeWithTheReason) {
  auto calendars = service("secret");
  const std::size_t before = child_processes();
  const auto started = std::chrono::steady_clock::now();
  auto events =
      async::wait_on(runtime_.executor(), read_all_events(calendars, {account_}, 1'711'411'200'000, 1'711'670'400'000));
  // Well within the account's 45 s: the rule had its 2 s and its child was killed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_TRUE(events.incomplete);
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_EQ(events.problems[0].detail,
            "127.0.0.1: reading events from a calendar: " + std::string(calendar::kRulesTookTooLong) + " (Loop loop)");
  EXPECT_EQ(events.problems[0].params.at("reason"), "repeatRule");
  EXPECT_EQ(events.problems[0].params.at("event"), "Loop loop");
  EXPECT_EQ(events.problems[0].params.at("others"), 0);
  std::vector<std::string> seen;
  for (const auto& e : events.events) seen.push_back(e.title);
  EXPECT_EQ(seen, (std::vector<std::string>{"Standup", "Lunch", "Standup"}));
  EXPECT_EQ(child_processes(), before);
}

// Thirty looping objects and four good events in one calendar: two without
// a rule, a daily and a weekly one. Radicale lists them in its folder's
// order, so nearly always some loops come before the rules that are cheap.
class RadicaleWithManyLoopingRules : public RadicaleCalendars {
 protected:
  void seed() override {
    for (int i = 0; i < 30; ++i)
      put(dir_.path() / ("seed/shared/loop" + std::to_string(i) + ".ics"), looping_object("loop" + std::to_string(i)));
    const auto event = [&](const std::string& title, const std::string& lines) {
      put(dir_.path() / "seed/shared" / (title + ".ics"),
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:" + title +
              "\r\nSUMMARY:" + title + "\r\n" + lines + "END:VEVENT\r\nEND:VCALENDAR\r\n");
    };
    for (const char* title : {"Lunch", "Review"})
      event(title, "DTSTART:20240327T140000Z\r\nDTEND:20240327T150000Z\r\n");
    event("Daily", "DTSTART:20240320T080000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;COUNT=30\r\n");
    event("Weekly", "DTSTART:20240313T100000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY\r\n");
  }
};

// Each object has a share of the account's rule time: every event whose
// rule is cheap comes back well within the account's limit, and the reason
// names only the objects that ran out.
TEST_F(RadicaleWithManyLoopingRules, TheGoodEventsComeBackWithTheRulesReason) {
  CalendarLimits limits;
  limits.account = 25s;  // thirty loops at 2 s + 1 s each would take 90 s
  limits.rules = 9s;
  auto calendars = service("secret", limits);
  const std::size_t before = child_processes();
  auto events =
      async::wait_on(runtime_.executor(), read_all_events(calendars, {account_}, 1'711'411'200'000, 1'711'670'400'000));
  std::vector<std::string> seen;
  for (const auto& e : events.events) seen.push_back(e.title + "@" + std::to_string(e.start_ms));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Daily@1711440000000", "Daily@1711526400000", "Daily@1711612800000",
                                            "Lunch@1711548000000", "Review@1711548000000", "Weekly@1711533600000"}));
  EXPECT_TRUE(events.incomplete);
  ASSERT_EQ(events.problems.size(), 1u);
  const Problem& problem = events.problems[0];
  EXPECT_EQ(problem.params.at("reason"), "repeatRule");
  EXPECT_EQ(problem.params.at("others"), 29);
  EXPECT_EQ(problem.params.at("event").get<std::string>().rfind("Loop loop", 0), 0u) << problem.text();
  ASSERT_TRUE(problem.detail);
  EXPECT_EQ(
      problem.detail->rfind(
          "127.0.0.1: reading events from a calendar: " + std::string(calendar::kRulesTookTooLong) + " (Loop loop", 0),
      0u)
      << *problem.detail;
  EXPECT_EQ(problem.detail->find("Daily"), std::string::npos);
  EXPECT_EQ(child_processes(), before);
}

TEST_F(RadicaleCalendars, ListsCalendarsAndExpandsEvents) {
  auto calendars = service("secret");
  auto listed = async::wait_on(runtime_.executor(), list_all_calendars(calendars, {account_}));
  EXPECT_FALSE(listed.failed) << (listed.problems.empty() ? "" : listed.problems[0].text());
  ASSERT_EQ(listed.calendars.size(), 2u);
  // In the server's order; Radicale names a calendar without a name by its path.
  EXPECT_EQ(listed.calendars[0], (Calendar{"acc1:/me%40example.com/work/", "Work", kUser}));
  EXPECT_EQ(listed.calendars[1], (Calendar{"acc1:/me%40example.com/home/", "me@example.com/home", kUser}));

  // 2024-03-26T00:00Z to 2024-03-29T00:00Z.
  auto events =
      async::wait_on(runtime_.executor(), read_all_events(calendars, {account_}, 1'711'411'200'000, 1'711'670'400'000));
  EXPECT_FALSE(events.incomplete);
  std::vector<std::string> seen;
  for (const auto& e : events.events) seen.push_back(e.title + "@" + std::to_string(e.start_ms));
  EXPECT_EQ(seen, (std::vector<std::string>{"Standup@1711441800000", "Lunch@1711450800000", "Standup@1711614600000"}));
  ASSERT_EQ(events.events.size(), 3u);
  EXPECT_EQ(events.events[1].location, "Canteen");
  EXPECT_EQ(events.events[0].id,
            "acc1:/me%40example.com/work/|/me%40example.com/work/standup.ics|standup|1711441800000");
}

TEST_F(RadicaleCalendars, RefusedSignInIsAProblemNotAFailure) {
  auto calendars = service("wrong");
  auto listed = async::wait_on(runtime_.executor(), list_all_calendars(calendars, {account_}));
  EXPECT_TRUE(listed.failed);
  EXPECT_TRUE(listed.calendars.empty());
  ASSERT_EQ(listed.problems.size(), 1u);
  const std::string line = listed.problems[0].detail.value_or("");
  EXPECT_TRUE(line.starts_with("127.0.0.1: ")) << line;
  EXPECT_NE(line.find("(the server refused the sign-in)"), std::string::npos) << line;
  EXPECT_EQ(listed.problems[0].params.at("reason"), "signInRefused");
  EXPECT_EQ(listed.problems[0].params.at("host"), "127.0.0.1");

  // The events say why too.
  auto events = async::wait_on(runtime_.executor(), read_all_events(calendars, {account_}, 0, 86'400'000));
  EXPECT_TRUE(events.incomplete);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(events.problems, listed.problems);
}

TEST_F(RadicaleCalendars, AServerThatIsGoneIsAProblemOfTheEvents) {
  auto calendars = service("secret");
  auto read = [&] {
    return async::wait_on(runtime_.executor(), read_all_events(calendars, {account_}, 0, 86'400'000));
  };
  EXPECT_FALSE(read().incomplete);
  radicale_.reset();
  // The connection kept from before reaches nobody now (on some runs the
  // reading also says that no calendar service answers there)...
  auto events = read();
  EXPECT_TRUE(events.incomplete);
  ASSERT_GE(events.problems.size(), 1u);
  ASSERT_LE(events.problems.size(), 2u);
  if (events.problems.size() == 2) {
    EXPECT_EQ(events.problems[1].params.at("reason"), "noService");
  }
  EXPECT_TRUE(events.problems[0].detail.value_or("").starts_with("127.0.0.1: ")) << events.problems[0].text();
  EXPECT_EQ(events.problems[0].params.at("reason"), "unreachable") << events.problems[0].text();
  // ...and a new one finds no calendar service there.
  calendars.clear();
  auto afresh = read();
  ASSERT_EQ(afresh.problems.size(), 1u);
  EXPECT_EQ(afresh.problems[0].params.at("reason"), "noService") << afresh.problems[0].text();
}

}  // namespace
}  // namespace zqv::mail
