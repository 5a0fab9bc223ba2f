/*
 * Runs RendererClient against a real child process, a fake renderer whose start is chosen by
 * FAKE_RENDERER_START and whose answers depend on the address asked for. The HTML it returns
 * carries the request number, its own page count and its process id, and from these the tests tell
 * whether a child was kept or replaced. The age of a child and of a remembered failure is moved by
 * hand on ManualClock, while waits for the child take real time.
 */
#include "zqv-web/detail/renderer_client.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::web {
namespace {

using namespace std::chrono_literals;

// Falls back to the working directory when ZQV_SOURCE_DIR isn't set, so the tests then have to run
// from the source root.
std::string fake_renderer() {
  const char* source = std::getenv("ZQV_SOURCE_DIR");
  return std::string(source ? source : ".") + "/scripts/fixtures/fake-web-renderer";
}

// A clock the test moves by hand.
struct ManualClock {
  // Shared, so that moving the time also reaches the clock functions already handed to clients.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  RendererClient::Clock function() const {
    // Captures the pointer by value, so the function stays valid even if the ManualClock it came
    // from is gone.
    return [now = now] { return *now; };
  }
  void advance(std::chrono::milliseconds by) const { *now += by; }
};

class RendererClientTest : public ::testing::Test {
 protected:
  // A child inherits the variable when it starts, so it must be set before the first open().
  // TearDown clears it so that later tests don't see it.
  void SetUp() override { ::setenv("FAKE_RENDERER_START", "ready", 1); }
  void TearDown() override { ::unsetenv("FAKE_RENDERER_START"); }

  // Each call makes a client of its own on the fixture's one clock, so no child or remembered
  // failure passes from one client to the next.
  std::unique_ptr<RendererClient> client(RendererTimings timings = {}) {
    return std::make_unique<RendererClient>(RendererCommand{fake_renderer(), {}}, false, timings, clock_.function());
  }
  ManualClock clock_;
};

// "request 3, page 2 of process 1234"
struct Served {
  // The id counts requests across children, while page starts again at 1 in a new process. After a
  // replacement the third request reads as id 3, page 1.
  std::string id, page, pid;
};
// An error lands in id with its text, so a failed comparison prints the reason. The numbers are
// copied out as strings because the match points into the page's HTML.
Served served(const RenderResult& result) {
  const auto* page = std::get_if<RenderedPage>(&result);
  if (!page) return {"error: " + std::get<RenderError>(result).text, "", ""};
  std::smatch m;
  std::regex_search(page->html, m, std::regex("request (\\d+), page (\\d+) of process (\\d+)"));
  return {m[1], m[2], m[3]};
}

// Success becomes the plain word "page", so a page where an error was expected fails the
// comparison as well.
std::string error_of(const RenderResult& result) {
  const auto* error = std::get_if<RenderError>(&result);
  if (!error) return "page";
  return std::string(error->kind == RenderError::Kind::unavailable ? "unavailable: " : "failed: ") + error->text;
}

TEST_F(RendererClientTest, OneChildAnswersInTurnAndFailedPagesKeepIt) {
  auto opener = client();
  const RenderResult first = opener->open("https://example.com/a", 5s);
  ASSERT_TRUE(std::holds_alternative<RenderedPage>(first)) << error_of(first);
  const RenderedPage& page = std::get<RenderedPage>(first);
  EXPECT_EQ(page.final_url, "https://example.com/a");
  EXPECT_EQ(page.title, "Fake title");
  EXPECT_TRUE(page.blocked.empty());
  const Served one = served(first);
  EXPECT_EQ(one.id, "1");

  // These failures belong to the page, not the child. The four of them use up requests 2 to 5,
  // which is why the next good answer is number 6 from the same process.
  const std::pair<const char*, const char*> failures[] = {
      {"https://example.com/fail", "failed: the page couldn't be opened"},
      {"https://example.com/refused", "failed: refused here"},
      {"https://example.com/badurl", "failed: the page ended at an address that isn't one"},
      {"https://example.com/garbage", "failed: the page opener's answer was unreadable"},
  };
  for (const auto& [address, expected] : failures) EXPECT_EQ(error_of(opener->open(address, 5s)), expected) << address;

  const Served crlf = served(opener->open("https://example.com/crlf", 5s));
  const Served late = served(opener->open("https://example.com/late", 5s));
  EXPECT_EQ(crlf.pid, one.pid);
  EXPECT_EQ(crlf.id, "6");
  EXPECT_EQ(late.id, "7");  // the answer with another id was passed over
  EXPECT_EQ(late.pid, one.pid);
  const RenderResult blocked = opener->open("https://example.com/blocked", 5s);
  ASSERT_TRUE(std::holds_alternative<RenderedPage>(blocked));
  EXPECT_EQ(std::get<RenderedPage>(blocked).blocked, std::vector<std::string>{"http://127.0.0.2/"});
}

TEST_F(RendererClientTest, ChildIsReplacedAfterItsPagesAndAfterSilence) {
  RendererTimings timings;
  // The first child serves requests 1 and 2, so the third must come from a new process.
  timings.pages_per_child = 2;
  auto opener = client(timings);
  const Served a = served(opener->open("https://example.com/1", 5s));
  const Served b = served(opener->open("https://example.com/2", 5s));
  const Served c = served(opener->open("https://example.com/3", 5s));
  EXPECT_EQ(a.pid, b.pid);
  EXPECT_NE(c.pid, b.pid);
  EXPECT_EQ(c.id, "3");
  EXPECT_EQ(c.page, "1");

  clock_.advance(90s);  // exactly 90 s: kept
  const Served d = served(opener->open("https://example.com/4", 5s));
  EXPECT_EQ(d.pid, c.pid);
  // One millisecond past the limit is enough: a child is replaced after more than 90 s of silence,
  // not at 90 s.
  clock_.advance(90s + 1ms);
  const Served e = served(opener->open("https://example.com/5", 5s));
  EXPECT_NE(e.pid, d.pid);
}

TEST_F(RendererClientTest, StartFailuresAreRememberedForAMinute) {
  const std::pair<const char*, const char*> cases[] = {
      {"not-ready", "unavailable: no display to draw pages on"},
      {"garbage", "unavailable: the page opener didn't say it was ready"},
      {"exit", "unavailable: the page opener stopped as it started"},
      {"silent", "unavailable: the page opener took too long to start"},
  };
  RendererTimings timings;
  // Long enough for the fake to start on a busy machine; only "silent" waits it out.
  timings.hello_wait = 3s;
  for (const auto& [start, expected] : cases) {
    ::setenv("FAKE_RENDERER_START", start, 1);
    // Needs a new client for each case, since the last one may still hold an earlier failure or a
    // working child.
    auto opener = client(timings);
    EXPECT_EQ(error_of(opener->open("https://example.com/", 5s)), expected) << start;
    ::setenv("FAKE_RENDERER_START", "ready", 1);
    // The fake would now start properly, so the same error can only come from memory and not from
    // another attempt.
    EXPECT_EQ(error_of(opener->open("https://example.com/", 5s)), expected) << start << ": remembered";
    // Exactly 60 s is enough to end the memory, unlike the silence limit, which has to be passed.
    clock_.advance(60s);
    EXPECT_EQ(error_of(opener->open("https://example.com/", 5s)), "page") << start << ": tried again";
  }
}

// One that says it isn't ready and then keeps running is killed after the
// grace: the page fails at once instead of holding the child slot.
TEST_F(RendererClientTest, ANotReadyChildThatStaysIsKilledAfterTheGrace) {
  zqv::test::TempDir dir;
  ::setenv("FAKE_RENDERER_START", "not-ready-stays", 1);
  ::setenv("FAKE_RENDERER_LOG", (dir / "log").c_str(), 1);
  RendererTimings timings;
  // Shortened so that the test waits a fraction of a second for the kill.
  timings.stop_grace = 300ms;
  auto opener = client(timings);
  EXPECT_EQ(error_of(opener->open("https://example.com/", 5s)), "unavailable: no display to draw pages on");
  ::unsetenv("FAKE_RENDERER_LOG");
  const std::string log = zqv::test::get(dir / "log");
  ASSERT_TRUE(log.starts_with("pid ")) << log;
  // Signal 0 delivers nothing and only asks whether the process exists. A child that was killed
  // but not waited for would still count as existing and give 0.
  EXPECT_EQ(::kill(std::stoi(log.substr(4)), 0), -1);  // killed and reaped
}

TEST_F(RendererClientTest, MissingProgramAndNoProgram) {
  RendererClient missing(RendererCommand{"/nonexistent/renderer", {}}, false, {}, clock_.function());
  EXPECT_TRUE(
      error_of(missing.open("https://example.com/", 5s)).starts_with("unavailable: couldn't start the page opener: "));
  // Having no program at all is told apart from one that can't be started, as they need different
  // messages.
  RendererClient none(RendererCommand{std::nullopt, {}}, false, {}, clock_.function());
  EXPECT_EQ(error_of(none.open("https://example.com/", 5s)), "unavailable: no program to open pages with");
}

TEST_F(RendererClientTest, ASlowOrDyingChildFailsThePageAndIsReplaced) {
  RendererTimings timings;
  // Keeps the extra wait short, so that the slow page with its own 300 ms limit fails quickly.
  timings.answer_grace = 200ms;
  auto opener = client(timings);
  const Served before = served(opener->open("https://example.com/a", 5s));
  EXPECT_EQ(error_of(opener->open("https://example.com/slow", 300ms)), "failed: the page never finished opening");
  const Served after_slow = served(opener->open("https://example.com/b", 5s));
  // A child that missed its time isn't used again, in contrast to one that answered with a
  // failure, which keeps serving.
  EXPECT_NE(after_slow.pid, before.pid);
  EXPECT_EQ(error_of(opener->open("https://example.com/die", 5s)),
            "failed: the page opener stopped while opening the page");
  const Served after_death = served(opener->open("https://example.com/c", 5s));
  EXPECT_NE(after_death.pid, after_slow.pid);
}

TEST_F(RendererClientTest, AnIdleChildIsStopped) {
  RendererTimings timings;
  // With no age allowed, 1 ms on the manual clock already makes the child too old; at 0 ms it
  // would still be kept.
  timings.retire_after = 0ms;
  timings.idle_stop_after = 200ms;
  auto opener = client(timings);
  const Served first = served(opener->open("https://example.com/a", 5s));
  clock_.advance(1ms);
  // The manual clock decides the age, but the stop itself happens in real time. 600 ms leaves room
  // for three spans of 200 ms on a busy machine.
  std::this_thread::sleep_for(600ms);
  const int alive = ::kill(std::stoi(first.pid), 0);
  EXPECT_EQ(alive, -1);  // gone and reaped
}

}  // namespace
}  // namespace zqv::web
