/*
 * Drives the renderer's state machine with hand-made events and a recording view, so no web
 * engine, clock or timer is involved. A request makes the machine show, load and set a limit; a
 * settled or time-up event makes it ask the page; the page's answer makes it write a line and
 * park. The tests check the order of those calls and the JSON written. Message parsing, the markup
 * cut and the limit's range are tested as plain functions.
 */
#include "zqv-web-render/detail/machine.hpp"

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"

namespace zqv::web_render {
namespace {

// Records what the machine asks of the view.
struct FakeView final : RendererView {
  std::optional<std::string> load(const std::string& url) override {
    calls.push_back("load " + url);
    return load_error;
  }
  void ask_page(bool timed_out) override { calls.push_back(timed_out ? "ask timed out" : "ask"); }
  void park() override { calls.push_back("park"); }
  void show() override { calls.push_back("show"); }
  void start_time_limit(std::uint64_t id, std::uint64_t limit_ms) override {
    calls.push_back("limit " + std::to_string(id) + " " + std::to_string(limit_ms));
  }
  void write_line(const std::string& line) override { lines.push_back(line); }
  double unix_time_ms() override { return now; }
  std::string current_address() override { return address; }
  std::optional<std::string> refusal(const std::string& url) override {
    if (url.find("127.0.0.1") != std::string::npos) return "127.0.0.1 is on this computer or its network";
    return std::nullopt;
  }
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  std::optional<std::string> load_error;
  std::string address = "https://example.com/";
  // Stands still unless a test changes it, so a document's age in milliseconds is exact: an origin
  // of now - 50 is 50 ms old.
  double now = 1'000'000;
};

// The page's answer as the web view hands it back: a JSON string literal.
std::string answer(const std::string& url, double origin, const std::string& html = "<p>x</p>") {
  // Encoded twice, as the view does it: the inner object becomes text, and that text becomes a
  // JSON string.
  json::Value inner{{"url", url}, {"title", "T"}, {"origin", origin}, {"html", html}};
  return json::to_compact(json::Value(json::to_compact(inner)));
}

// Needs at least one written line; back() on an empty list is undefined.
json::Value last(const FakeView& view) { return json::parse(view.lines.back()).value(); }

class MachineTest : public ::testing::Test {
 protected:
  FakeView view;
  BlockedList blocked;
  // Keeps references to the two members above, so it has to be declared after them.
  RendererMachine machine{view, blocked};
  void request(std::uint64_t id, const std::string& url, std::uint64_t timeout = 25000) {
    machine.handle(RequestEvent{{id, url, timeout}});
  }
};

TEST_F(MachineTest, SettledPageIsAnswered) {
  request(1, "https://example.com/");
  // The window is shown before the load, so the page counts as visible from its start.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"show", "load https://example.com/", "limit 1 25000"}));
  blocked.add("http://10.0.0.1/");
  machine.handle(SettledEvent{"quiet", 840});
  EXPECT_EQ(view.calls.back(), "ask");
  // The document began 50 ms before the request's time and is still accepted; the time limit test
  // has the other side, 101 ms, passed over.
  machine.handle(PageAnswerEvent{answer("https://example.com/", view.now - 50), false});
  const json::Value r = last(view);
  EXPECT_EQ(r["id"], 1);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["why"], "quiet");
  EXPECT_EQ(r["settle_ms"], 840);
  EXPECT_EQ(r["title"], "T");
  EXPECT_EQ(r["blocked"], json::Value::array({"http://10.0.0.1/"}));
  EXPECT_EQ(view.calls.back(), "park");
  EXPECT_TRUE(machine.idle());
}

TEST_F(MachineTest, FinalAddressIsTheViewsNotThePageScripts) {
  request(1, "https://example.com/");
  view.address = "https://example.com/landing";
  machine.handle(SettledEvent{"quiet", 5});
  // The page claims another address than the view reports, and the view's must win.
  machine.handle(PageAnswerEvent{answer("https://trusted.example/", view.now), false});
  EXPECT_EQ(last(view)["final_url"], "https://example.com/landing");
}

TEST_F(MachineTest, BusyRefusedAndLoadFailures) {
  request(1, "http://127.0.0.1/");
  EXPECT_EQ(last(view)["error"], "127.0.0.1 is on this computer or its network");
  EXPECT_TRUE(view.calls.empty());  // the window stayed hidden

  request(2, "https://example.com/");
  request(3, "https://example.com/other");
  // The third request is turned down at once under its own id, while the second stays open and
  // keeps the machine from being idle.
  EXPECT_EQ(last(view)["id"], 3);
  EXPECT_EQ(last(view)["error"], "busy");
  EXPECT_FALSE(machine.idle());

  FakeView refusing;
  refusing.load_error = "bad address";
  BlockedList list;
  // Needs its own machine, since the fixture's is still busy with request 2.
  RendererMachine other(refusing, list);
  other.handle(RequestEvent{{9, "https://example.com/", 25000}});
  EXPECT_EQ(json::parse(refusing.lines.back()).value()["error"], "couldn't open it: bad address");
  EXPECT_TRUE(other.idle());
}

TEST_F(MachineTest, TimeLimitAndUnusableAnswers) {
  request(4, "https://example.com/", 500);
  // A limit of 500 ms is raised to the lowest allowed, 2000.
  EXPECT_EQ(view.calls.back(), "limit 4 2000");
  // An answer from a document older than the request is passed over.
  machine.handle(SettledEvent{"quiet", 10});
  machine.handle(PageAnswerEvent{answer("https://example.com/", view.now - 101), false});
  // Nothing is written for the old document; the request stays open until a later event.
  EXPECT_TRUE(view.lines.empty());
  machine.handle(TimeUpEvent{3});  // another request's limit
  EXPECT_EQ(view.calls.back(), "ask");
  machine.handle(TimeUpEvent{4});
  EXPECT_EQ(view.calls.back(), "ask timed out");
  // At the time limit the view still holds the blank page, which means that the requested one
  // didn't open.
  machine.handle(PageAnswerEvent{answer("about:blank", view.now), true});
  EXPECT_EQ(last(view)["error"], "The page didn't open.");
  EXPECT_TRUE(machine.idle());

  request(5, "https://example.com/", 120000);
  // 120000 ms is cut to the highest limit, 60000.
  EXPECT_EQ(view.calls.back(), "limit 5 60000");
  // No settled event came before the limit, so the page is answered as it stands: ok, with
  // "timeout" as the reason and a settle time of 0.
  machine.handle(TimeUpEvent{5});
  machine.handle(PageAnswerEvent{answer("https://example.com/", view.now), true});
  EXPECT_EQ(last(view)["why"], "timeout");
  EXPECT_EQ(last(view)["settle_ms"], 0);
  EXPECT_EQ(last(view)["ok"], true);
}

TEST(PageMessages, Parsing) {
  // A number that can't be read gives 0 without losing the message: "abc" isn't one, and the
  // twenty nines exceed 64 bits. A missing reason becomes "quiet", while a wrong prefix rejects
  // the message.
  const std::tuple<const char*, bool, std::uint64_t, const char*> cases[] = {
      {"settled:12", true, 12, "quiet"},
      {"settled:abc:late", true, 0, "late"},
      {"settled:+7:net_cap", true, 7, "net_cap"},
      {"settled:99999999999999999999:cap", true, 0, "cap"},
      {"settled:", true, 0, "quiet"},
      {"settle:1", false, 0, ""},
      {"hello world", false, 0, ""},
  };
  for (const auto& [message, parsed, ms, why] : cases) {
    const std::optional<SettledEvent> got = parse_page_message(message);
    // Ends the test on a mismatch; the message names the failing case.
    ASSERT_EQ(got.has_value(), parsed) << message;
    if (got) {
      EXPECT_EQ(got->settle_ms, ms) << message;
      EXPECT_EQ(got->why, why) << message;
    }
  }
}

TEST(Markup, CutAfterTheLastCharacterStartingInTheFirst8MiB) {
  constexpr std::size_t cap = 8u << 20;
  EXPECT_EQ(cut_markup(std::string(cap, 'a')).size(), cap);
  EXPECT_EQ(cut_markup(std::string(9'000'000, 'a')).size(), cap);
  // The three-byte character starts on the last byte within the cap and is kept whole: cap - 1 + 3
  // = cap + 2 bytes. The tail after it is dropped.
  EXPECT_EQ(cut_markup(std::string(cap - 1, 'a') + "\xE2\x82\xAC" + "tail").size(), cap + 2);
  EXPECT_EQ(clamp_limit_ms(0), 2000u);
  EXPECT_EQ(clamp_limit_ms(25000), 25000u);
}

}  // namespace
}  // namespace zqv::web_render
