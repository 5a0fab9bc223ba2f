/*
 * Runs the hub service against in-memory fakes of the gateway process, the app-server and the
 * desktop, driven by an io_context that advances only while a test runs it. A test configures a
 * secret to get a gateway launched, reads the init and owners lines from it, prints gateway
 * messages into it, and checks what the hub writes back, saves and shows. Written lines wait in a
 * queue and each read takes the next one, so tests have to read them in order, even those they
 * don't check.
 */
#include "zqv-hub/gateway_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zqv-hub/protocol/tests/memory_inbox.hpp"
#include "zqv-hub/tests/fake_gateway.hpp"
#include "zqv-hub/tests/fake_launcher.hpp"

namespace zqv::hub {
namespace {

using namespace std::chrono_literals;
using testing::FakeGatewayLauncher;
using testing::FakeLauncher;

// Keeps what the hub hands to the desktop, in order of arrival, so that tests can look at the
// latest call or count them.
class FakeHost final : public GatewayHost {
 public:
  bool confirm_pairing(const std::string& channel, const std::string& user, const std::string& display) override {
    asked.push_back(channel + " " + user + " " + display);
    return allow;
  }
  void save_links(const State& state) override { saved.push_back(state); }
  void show_links(const Reachability& links) override { shown.push_back(links); }
  RouterSetup chat_context(const std::optional<std::string>& thread) override {
    contexts.push_back(thread);
    return {};
  }

  std::atomic<bool> allow = true;
  std::vector<std::optional<std::string>> contexts;  // the conversations asked about, on the loop's thread
  std::vector<std::string> asked;                    // read only after the answer came back
  std::vector<State> saved;
  std::vector<Reachability> shown;
};

constexpr const char* kStatus = R"({"type":"status","channel":"telegram","state":"connected","bot":"@bot"})";
constexpr const char* kDmChat = R"({"channel":"telegram","account":"99","chat":"7","kind":"dm"})";

class GatewayServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { start(State{}); }

  // The catalog holds short texts that the tests look for in the hub's lines; {error} in the last
  // one is filled in by the code under test.
  void start(State state) {
    Router router(std::move(state), {},
                  {{"en",
                    {{"gateway.pair.confirm", "confirm"},
                     {"gateway.pair.done", "paired"},
                     {"gateway.unreachable", "unreachable: {error}"}}}},
                  std::make_unique<MemoryInbox>());
    // Restart delays are counted in units of 20 ms to keep the tests quick, the tick is too far
    // off to fall inside a test, and the clock stands still at 1000.
    GatewayHubOptions options{.backoff_unit = 20ms, .tick = 1h, .now_ms = [] { return std::int64_t{1000}; }};
    hub.emplace(GatewayHub::start(io.get_executor(), pool, *link, host, gateways, std::move(router), options));
  }

  // Runs what is ready now without waiting for timers. An io_context that ran out of work stays
  // stopped, and poll would do nothing without the restart.
  void settle() {
    io.restart();
    io.poll();
  }
  template <class T>
  T await(async::Task<T> task) {
    return async::block_on(io, std::move(task));
  }
  // Runs the loop until `done` holds or two seconds pass.
  bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Needed in every round: run_for can return early when the work runs out, and later rounds
      // would then run nothing.
      io.restart();
      io.run_for(5ms);
    }
    return true;
  }
  // `gateway` counts from 0, unlike FakeLauncher::server, which counts from 1. When no line comes
  // within next_written's two seconds, the placeholder makes the comparison fail readably.
  std::string written(std::size_t gateway) {
    return gateways->gateways.at(gateway)->next_written(io).value_or("(nothing)");
  }
  void configure(std::map<std::string, std::string> secrets) {
    hub->configure("en", std::move(secrets), {{"en", {{"gateway.command.new", "New"}}}});
  }

  // Members are destroyed from the last to the first, so the hub goes before the link and the
  // fakes it was given, and the io_context whose executor they use goes last.
  boost::asio::io_context io;
  boost::asio::thread_pool pool{1};
  std::shared_ptr<FakeLauncher> app_servers = std::make_shared<FakeLauncher>(io.get_executor());
  std::optional<LinkHandle> link{start_hub_link(io.get_executor(), app_servers, json::Value::object())};
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeGatewayLauncher> gateways = std::make_shared<FakeGatewayLauncher>(io.get_executor());
  std::optional<GatewayHub> hub;
};

TEST_F(GatewayServiceTest, StartsWithInitThenRestartsWithGrowingDelays) {
  configure({{"telegram", "123:abc"}});
  ASSERT_TRUE(wait_until([&] { return gateways->gateways.size() == 1; }));
  EXPECT_EQ(
      written(0),
      R"({"type":"init","secrets":{"telegram":"123:abc"},"strings":{"en":{"gateway.command.new":"New"}},"lang":"en"})");
  EXPECT_EQ(written(0), R"({"type":"owners","owners":{}})");
  gateways->gateways[0]->print(kStatus);
  // A blank line and a line with more after its first JSON value; neither may disturb the status
  // printed just before.
  gateways->gateways[0]->print("   ");
  gateways->gateways[0]->print(R"({"type":"status"} {})");
  settle();
  auto statuses = await(hub->snapshot()).statuses;
  EXPECT_EQ(statuses.at("telegram"), (ChannelStatus{wire::ChannelState::connected, std::nullopt, "@bot"}));

  // It ends by itself: the channels show the stop, and three failed starts
  // wait 20, 40 and 80 ms before the next try.
  gateways->failures = 3;
  gateways->gateways[0]->end();
  ASSERT_TRUE(wait_until([&] { return gateways->gateways.size() == 2; }));
  const auto& at = gateways->launched_at;
  ASSERT_EQ(at.size(), 5u);
  // Five launches: the first, three that fail and one that works. The gaps must be at least 20,
  // 40, 80 and 160 ms; for i = 3 that is 20 ms * (1 << 2) = 80 ms. Only lower bounds are checked,
  // as a busy machine can stretch any wait.
  for (std::size_t i = 1; i < 5; ++i) EXPECT_GE(at[i] - at[i - 1], 20ms * (1 << (i - 1))) << i;
  EXPECT_EQ(written(1).substr(0, 14), R"({"type":"init")");
  // The new gateway has printed no status yet, so the channel still shows the stop, with the bot's
  // name kept from the earlier status.
  EXPECT_EQ(await(hub->snapshot()).statuses.at("telegram"),
            (ChannelStatus{wire::ChannelState::error, "gatewayStopped", "@bot"}));

  // No secret left: the gateway stops and nothing restarts it.
  configure({});
  // `stopped` is set by the launcher's watch and not by end(), so it tells a stop by the hub from
  // a process that ended by itself.
  ASSERT_TRUE(wait_until([&] { return gateways->gateways[1]->stopped; }));
  EXPECT_TRUE(await(hub->snapshot()).statuses.empty());
  EXPECT_EQ(await(hub->continue_thread("T", "telegram", "7")), kContinueOffline);
  io.restart();
  io.run_for(100ms);
  EXPECT_EQ(gateways->gateways.size(), 2u);
}

TEST(GatewayBackoff, DoublesUpToSixtyUnits) {
  std::vector<long> delays;
  std::chrono::milliseconds backoff = 1s;
  for (int i = 0; i < 8; ++i) {
    delays.push_back(backoff.count() / 1000);
    // Doubling 32 would give 64, which the limit cuts to 60; from there it stays at 60.
    backoff = next_backoff(backoff, 1s);
  }
  EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60}));
}

TEST_F(GatewayServiceTest, PairingAsksTheComputerAndSavesTheOwner) {
  configure({{"telegram", "t"}});
  ASSERT_TRUE(wait_until([&] { return gateways->gateways.size() == 1; }));
  // Takes the init and owners lines off the queue, so that the next read gets the answer to the
  // command.
  written(0);
  written(0);
  const std::string code = await(hub->pairing_code("telegram"));
  ASSERT_EQ(code.size(), 6u);
  // The person sends the code back from the chat as the payload of the "start" command.
  gateways->gateways[0]->print(
      std::string(R"({"type":"command","chat":)") + kDmChat +
      R"(,"sender":{"id":"7","display":"Ann"},"msgId":"1","command":{"name":"start","payload":")" + code + R"("}})");
  // The order is part of the check: the chat is told to confirm, the gateway gets the new owners,
  // and only then does the chat read that it is paired.
  EXPECT_NE(written(0).find("\"confirm\""), std::string::npos);
  EXPECT_EQ(written(0), R"({"type":"owners","owners":{"telegram":["7"]}})");
  EXPECT_NE(written(0).find("\"paired\""), std::string::npos);
  EXPECT_EQ(host->asked, std::vector<std::string>{"telegram 7 Ann"});
  ASSERT_FALSE(host->saved.empty());
  EXPECT_EQ(host->saved.back().owners.size(), 1u);
  const auto snapshot = await(hub->snapshot());
  EXPECT_EQ(snapshot.owners.size(), 1u);
  EXPECT_EQ(snapshot.reachability.reachable.size(), 1u);
  ASSERT_FALSE(host->shown.empty());
  EXPECT_EQ(host->shown.back().reachable.size(), 1u);
}

TEST_F(GatewayServiceTest, WithoutCodexTheChatIsTold) {
  State state;
  const ChatRef chat{"telegram", "99", "7", wire::ChatKind::dm, std::nullopt};
  state.owners.push_back({"telegram", "7", "Ann", 1, chat, "en"});
  // start() creates the new hub before emplace destroys the old one, because the argument is
  // evaluated first. Without this reset the hub from SetUp would still be there beside it, using
  // the same fakes.
  hub.reset();
  start(state);
  app_servers->failure = Error("no codex here");
  configure({{"telegram", "t"}});
  ASSERT_TRUE(wait_until([&] { return gateways->gateways.size() == 1; }));
  written(0);
  written(0);
  gateways->gateways[0]->print(
      std::string(R"({"type":"inbound","chat":)") + kDmChat +
      R"(,"sender":{"id":"7","display":"Ann"},"msgId":"5","parts":[{"type":"text","text":"hi"}],"atMs":0})");
  // The check is for the catalog text with a general reason filled in, not for the launcher's own
  // "no codex here".
  EXPECT_NE(written(0).find("unreachable: Codex isn't available"), std::string::npos);
}

TEST_F(GatewayServiceTest, AChatTurnThroughTheLink) {
  State state;
  const ChatRef chat{"telegram", "99", "7", wire::ChatKind::dm, std::nullopt};
  state.owners.push_back({"telegram", "7", "Ann", 1, chat, "en"});
  hub.reset();
  start(state);
  configure({{"telegram", "t"}});
  ASSERT_TRUE(wait_until([&] { return gateways->gateways.size() == 1 && app_servers->servers.size() == 1; }));
  written(0);
  written(0);
  auto& server = app_servers->server(1);
  // The handshake: the initialize request is answered under id 0, and the link must confirm with
  // "initialized" before the test goes on to the chat's message.
  ASSERT_NE(server.next_written(io).value_or("").find("\"initialize\""), std::string::npos);
  server.print(R"({"id":0,"result":{}})");
  ASSERT_EQ(server.next_written(io), R"({"method":"initialized"})");

  gateways->gateways[0]->print(
      std::string(R"({"type":"inbound","chat":)") + kDmChat +
      R"(,"sender":{"id":"7","display":"Ann"},"msgId":"5","parts":[{"type":"text","text":"hi"}],"atMs":0})");
  // The app-server answers each request by the id it was given.
  auto answer = [&](std::string_view method, const json::Value& result) {
    // Skips up to four other lines on the way to `method`; skipped lines are gone for later reads.
    // A read that times out counts as a try too, since "{}" has no method.
    for (int i = 0; i < 5; ++i) {
      auto line = json::parse(server.next_written(io).value_or("{}")).value_or(json::Value());
      if (line.value("method", "") != method) continue;
      server.print(json::to_compact({{"id", line["id"]}, {"result", result}}));
      return true;
    }
    return false;
  };
  // The chat isn't bound to a conversation yet, so its first message opens one before the turn
  // starts.
  ASSERT_TRUE(answer("thread/start", {{"thread", {{"id", "T"}}}}));
  ASSERT_TRUE(answer("turn/start", {{"turn", {{"id", "U"}}}}));
  EXPECT_EQ(written(0),
            std::string(R"({"type":"stream","chat":)") + kDmChat + R"(,"turn":"U","event":{"kind":"typing"}})");
  server.print(
      R"({"method":"item/completed","params":{"threadId":"T","item":{"type":"agentMessage","id":"a","text":"Hello"}}})");
  server.print(R"({"method":"turn/completed","params":{"threadId":"T","turn":{"id":"U","status":"completed"}}})");
  // turn/completed carries no text; the final event's "Hello" comes from the agent message
  // completed before it.
  EXPECT_EQ(written(0), std::string(R"({"type":"stream","chat":)") + kDmChat +
                            R"(,"turn":"U","event":{"kind":"final","text":"Hello"}})");
  EXPECT_EQ(host->saved.back().bindings.size(), 1u);
  // The window hears that the chat holds the conversation open in the agent,
  // and when the agent lets go of it, which changes no saved state.
  ASSERT_FALSE(host->shown.empty());
  EXPECT_EQ(host->shown.back().bound, (std::map<std::string, std::vector<std::string>>{{"T", {"telegram"}}}));
  EXPECT_EQ(host->shown.back().held, std::vector<std::string>{"T"});
  const std::size_t saves = host->saved.size();
  server.print(R"({"method":"thread/closed","params":{"threadId":"T"}})");
  ASSERT_TRUE(wait_until([&] { return host->shown.back().held.empty(); }));
  EXPECT_EQ(host->saved.size(), saves);

  // The next message's turn is set up for the conversation the chat is bound to.
  gateways->gateways[0]->print(
      std::string(R"({"type":"inbound","chat":)") + kDmChat +
      R"(,"sender":{"id":"7","display":"Ann"},"msgId":"6","parts":[{"type":"text","text":"and?"}],"atMs":0})");
  ASSERT_TRUE(wait_until([&] { return host->contexts.size() == 2; }));
  // The first message came before the chat had a conversation, hence the nullopt.
  EXPECT_EQ(host->contexts, (std::vector<std::optional<std::string>>{std::nullopt, "T"}));
}

}  // namespace
}  // namespace zqv::hub
