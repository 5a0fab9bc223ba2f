/*
 * Runs the Relay between a recording host, which stands for the page, and a hub link whose
 * app-server is fake. A line from the page passes the relay's checks, may need a confirmation or
 * gain tool server settings, and then goes to the app-server; lines coming back are pumped to the
 * host as events, with streamed pieces held for a short while and sent in batches. The relay has
 * to be started before it can send, and a test has to get the handshake out of the way before it
 * reads written lines. The last tests make the same calls through a command table.
 */
#include "zqv-hub/relay.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/problem/problem.hpp"
#include "zqv-hub/relay_commands.hpp"
#include "zqv-hub/tests/fake_launcher.hpp"

namespace zqv::hub {
namespace relay_test {

using testing::FakeLauncher;

// Comparable as a whole, so that a test can check the full list of events with their order.
struct Event {
  std::string name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Event's namespace;
// otherwise a mismatch is printed as raw bytes.
void PrintTo(const Event& e, std::ostream* os) { *os << e.name << " " << e.payload; }

// Records what the relay tells it and answers from plain fields, which a test sets before the call
// that needs them.
class FakeHost final : public RelayHost {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    events.push_back({std::string(event), std::move(payload_json)});
  }
  // Notes the size and then goes through emit, so events holds the same lines however they were
  // grouped. A status sent by emit alone leaves no entry in batches.
  void emit_batch(std::string_view event, std::vector<std::string> payloads_json) override {
    batches.push_back(payloads_json.size());
    for (std::string& payload : payloads_json) emit(event, std::move(payload));
  }
  AllowedFolders allowed_folders() override { return {"/ws", {}}; }
  async::Task<ThreadTools> thread_tools(std::optional<std::string> thread) override {
    tools_asked.push_back(thread);
    // A conversation that doesn't exist yet (no thread) and one without permissions of its own
    // both end up with the defaults.
    auto own = thread ? permissions.find(*thread) : permissions.end();
    co_return ThreadTools{servers, own == permissions.end() ? defaults : own->second, asks_by_default};
  }
  async::Task<bool> confirm(std::string key, std::string name) override {
    asked.emplace_back(key, name);
    co_return answer;
  }

  void question_waiting(const WaitingQuestion& question) override { questions.push_back(question); }
  // Gets the newest question still waiting, or nothing once none is left.
  void open_question_changed(const std::optional<WaitingQuestion>& latest) override { open.push_back(latest); }

  std::vector<Event> events;
  std::vector<std::size_t> batches;  // the size of each emit_batch
  std::vector<WaitingQuestion> questions;
  std::vector<std::optional<WaitingQuestion>> open;
  std::vector<std::pair<std::string, std::string>> asked;
  // What confirm replies; false stands for a person who declines.
  bool answer = true;
  // The agent's enabled tool servers, the conversations' own permissions and the defaults.
  std::vector<std::string> servers = {"skills", "media", "web", "mail", "zq-notes"};
  // Keyed by thread id.
  std::map<std::string, ToolSwitches> permissions;
  // Under these the config test finds web disabled and the other servers running without asking.
  ToolSwitches defaults = {false, true, false};
  // While this is true, a conversation that doesn't ask gets "approve" written for its servers.
  // While it is false, no mode is written for them.
  bool asks_by_default = true;
  std::vector<std::optional<std::string>> tools_asked;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { make_relay(kPieceHold); }
  // Replaces the relay, so a test that needs another hold calls this before it starts. An hour
  // means that the hold can't run out during the test.
  void make_relay(std::chrono::milliseconds piece_hold) {
    // The relay is given a way to make a link, not a link, and the counter shows when it uses it.
    relay = std::make_shared<Relay>(
        io.get_executor(),
        [this] {
          ++links_started;
          return start_hub_link(io.get_executor(), launcher, relay_client_info("0.1.6"));
        },
        host, piece_hold);
  }

  Result<void> start() { return async::block_on(io, relay->codex_start()); }
  // The second argument is for permissions the page sends along with a new conversation; other
  // lines leave it out.
  Result<void> send(std::string line, std::optional<ToolSwitches> own = std::nullopt) {
    return async::block_on(io, relay->codex_send(std::move(line), own));
  }
  void settle() {
    // Since poll doesn't wait, a hold that still has time to run is not released here.
    io.restart();
    io.poll();
  }
  // The app-server accepts the handshake.
  void handshake(std::size_t n) {
    ASSERT_TRUE(launcher->server(n).next_written(io));
    launcher->server(n).print(R"({"id":0,"result":{}})");
    ASSERT_EQ(launcher->server(n).next_written(io), R"({"method":"initialized"})");
  }

  // The line events the page got, each as the app-server's line.
  std::vector<std::string> lines_shown() const {
    std::vector<std::string> shown;
    for (const Event& event : host->events) {
      // The payload is a JSON string that contains the line, so parsing it once gives back the
      // line's own text. Status events are left out.
      if (event.name == kLineEvent.name) shown.push_back(json::parse(event.payload)->get<std::string>());
    }
    return shown;
  }

  boost::asio::io_context io;
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>(io.get_executor());
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<Relay> relay;
  int links_started = 0;
};

TEST_F(RelayTest, StartAttachesAndPumpsLinesAsEvents) {
  ASSERT_TRUE(start());
  handshake(1);
  ASSERT_TRUE(send(R"({"id":"q","method":"thread/list","params":{}})"));
  EXPECT_EQ(launcher->server(1).next_written(io), R"({"id":1,"method":"thread/list","params":{}})");
  launcher->server(1).print(R"({"id":1,"result":{"data":["\n"]}})");
  settle();
  // The line is quoted into a JSON string, so its quotes and backslashes are escaped once more: \n
  // in the line arrives as \\n. The page is told "running" before it gets any line.
  EXPECT_EQ(host->events,
            (std::vector<Event>{{"codex://status", R"({"state":"running","pid":null})"},
                                {"codex://line", R"("{\"id\":\"q\",\"result\":{\"data\":[\"\\n\"]}}")"}}));
}

TEST_F(RelayTest, AQuestionForThePersonIsToldToTheHostAfterThePageHasIt) {
  ASSERT_TRUE(start());
  handshake(1);
  launcher->server(1).print(R"({"method":"item/started","params":{"threadId":"t1"}})");
  launcher->server(1).print(R"({"id":7,"method":"item/commandExecution/requestApproval","params":{"threadId":"t1"}})");
  settle();
  // Of the two lines only the one that asks for approval counts as a question. Its method gives
  // the kind and its threadId the conversation.
  EXPECT_EQ(host->questions, (std::vector<WaitingQuestion>{{WaitingQuestion::Kind::command, "t1"}}));
  EXPECT_EQ(host->events.size(), 3u) << "both lines reach the page";
}

TEST_F(RelayTest, TheHostFollowsTheQuestionThatWaitsWhoeverAnswersIt) {
  ASSERT_TRUE(start());
  handshake(1);
  const WaitingQuestion t1{WaitingQuestion::Kind::command, "t1"};
  const WaitingQuestion t2{WaitingQuestion::Kind::tool_question, "t2"};
  launcher->server(1).print(R"({"id":7,"method":"item/commandExecution/requestApproval","params":{"threadId":"t1"}})");
  launcher->server(1).print(R"({"id":8,"method":"mcpServer/elicitation/request","params":{"threadId":"t2"}})");
  settle();
  // Answered in a chat: the app-server says so; the first question waits on.
  launcher->server(1).print(R"({"method":"serverRequest/resolved","params":{"threadId":"t2","requestId":8}})");
  settle();
  // Answered on the page.
  ASSERT_TRUE(send(R"({"id":7,"result":{"decision":"accept"}})"));
  settle();
  // t1 opens and t2 then takes its place as the newer one. When request 8 is resolved, t1 is the
  // latest again, and the page's answer to 7 leaves none.
  EXPECT_EQ(host->open, (std::vector<std::optional<WaitingQuestion>>{t1, t2, t1, std::nullopt}));
}

TEST_F(RelayTest, OnlyTheLatestStartEmits) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(start());
  handshake(1);
  launcher->server(1).print(R"({"method":"n","params":{}})");
  settle();
  // Each start emits a status, and the line makes three. If the first start's pump were still
  // emitting, the line would arrive twice.
  ASSERT_EQ(host->events.size(), 3u);
  EXPECT_EQ(host->events[2], (Event{"codex://line", R"("{\"method\":\"n\",\"params\":{}}")"}));
}

// Pieces of a streamed reply, and lines of other kinds, as the app-server writes them.
constexpr const char* kPiece1 = R"({"method":"item/agentMessage/delta","params":{"itemId":"i","delta":" w1 \"é\""}})";
constexpr const char* kPiece2 = R"({"method":"item/reasoning/textDelta","params":{"delta":"\u2028 so"}})";
constexpr const char* kItemDone = R"({"method":"item/completed","params":{"item":{"id":"i","text":"w1"}}})";
constexpr const char* kQuestion =
    R"({"id":9,"method":"item/commandExecution/requestApproval","params":{"threadId":"t"}})";

TEST_F(RelayTest, StreamedPiecesWaitForTheNextLineOfAnotherKindAndGoWithIt) {
  // With an hour's hold, pieces can leave only because of what follows them, never because of the
  // timer.
  make_relay(std::chrono::hours(1));
  ASSERT_TRUE(start());
  handshake(1);
  // A line of another kind goes at once, however long pieces may wait.
  launcher->server(1).print(kItemDone);
  settle();
  EXPECT_EQ(lines_shown(), std::vector<std::string>{kItemDone});

  // A line went out a moment ago, so these have to wait; with nothing sent before them they would
  // go at once, as in the next test.
  launcher->server(1).print(kPiece1);
  launcher->server(1).print(kPiece2);
  settle();
  EXPECT_EQ(lines_shown().size(), 1u) << "the pieces wait";
  launcher->server(1).print(kQuestion);
  settle();
  EXPECT_EQ(lines_shown(), (std::vector<std::string>{kItemDone, kPiece1, kPiece2, kQuestion}))
      << "each line as it was written, in its order";
  // The finished item went alone; the two pieces and the question made up the batch of three.
  EXPECT_EQ(host->batches, (std::vector<std::size_t>{1, 3})) << "the pieces went in one go with the line after them";
  EXPECT_EQ(host->questions.size(), 1u);

  // The app-server's end sends what waits, then says so.
  launcher->server(1).print(kPiece1);
  settle();
  launcher->server(1).end(1, "gone");
  settle();
  // Four lines were shown before, so the fifth is the piece that was still held when the
  // app-server ended.
  ASSERT_EQ(lines_shown().size(), 5u);
  EXPECT_EQ(lines_shown().back(), kPiece1);
  // The status comes last; the other way round, the page would get a piece of a reply after being
  // told of the exit.
  EXPECT_EQ(host->events.back().name, kStatusEvent.name);
}

TEST_F(RelayTest, PiecesAfterAQuietMomentGoAtOnceWithThoseThatCameAlong) {
  make_relay(std::chrono::hours(1));
  ASSERT_TRUE(start());
  handshake(1);
  launcher->server(1).print(kPiece1);
  launcher->server(1).print(kPiece2);
  settle();
  EXPECT_EQ(lines_shown(), (std::vector<std::string>{kPiece1, kPiece2}));
  // Both pieces were queued before the pump ran, so it sent them together. A quiet start delays
  // nothing, but it doesn't split them either.
  EXPECT_EQ(host->batches, std::vector<std::size_t>{2});
  // The next ones wait for the hold since those went.
  launcher->server(1).print(kPiece1);
  settle();
  EXPECT_EQ(lines_shown().size(), 2u);
}

TEST_F(RelayTest, HeldPiecesGoByThemselvesOnceTheHoldHasPassed) {
  make_relay(std::chrono::milliseconds(1));
  ASSERT_TRUE(start());
  handshake(1);
  launcher->server(1).print(kPiece1);
  launcher->server(1).print(kPiece2);
  // Keeps a hold that never ends from hanging the test: the loop gives up and the comparison below
  // fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lines_shown().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    // The hold is a real timer here, so the context has to wait for it; settle would return before
    // it is due.
    io.run_one_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(lines_shown(), (std::vector<std::string>{kPiece1, kPiece2}));
}

TEST_F(RelayTest, WhileLinesKeepComingNoPieceWaitsLongerThanTheHold) {
  // The relay's clock moves 5 ms at each look: the pieces come so fast that
  // the pump never finds its queue empty, and 40 ms pass while it reads them.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  // The lambda's copy of the pointer keeps the time alive as long as the relay may ask for it.
  // Time passes only when the relay looks, so the batch sizes don't depend on the machine's speed.
  relay = std::make_shared<Relay>(
      io.get_executor(), [this] { return start_hub_link(io.get_executor(), launcher, relay_client_info("0.1.6")); },
      host, std::chrono::milliseconds(40), [now] { return *now += std::chrono::milliseconds(5); });
  ASSERT_TRUE(start());
  handshake(1);
  // Uses up the quiet start, so that the pieces after it are really held.
  launcher->server(1).print(kItemDone);
  settle();
  ASSERT_EQ(lines_shown().size(), 1u);
  constexpr std::size_t kPieces = 40;
  for (std::size_t i = 0; i < kPieces; ++i) launcher->server(1).print(i % 2 ? kPiece1 : kPiece2);
  launcher->server(1).print(kItemDone);
  settle();
  // The 40 pieces and one finished item on either side of them; none is lost or doubled by the
  // batching.
  ASSERT_EQ(lines_shown().size(), kPieces + 2);
  EXPECT_EQ(lines_shown().back(), kItemDone);
  ASSERT_GE(host->batches.size(), 4u) << "the pieces went in batches as they waited, not all with the line after them";
  // Leaves out the first batch, which is the opening item alone, and the last, which the closing
  // item sends early. In between, 40 ms at 5 ms a look is eight looks, so a batch has the piece
  // that opened it and at most eight more.
  for (std::size_t i = 1; i + 1 < host->batches.size(); ++i)
    EXPECT_LE(host->batches[i], 9u) << "batch " << i << ": no piece waits past 40 ms, eight looks at the clock";
}

TEST_F(RelayTest, PiecesHeldForAWindowThatAttachedAgainNeverReachIt) {
  make_relay(std::chrono::hours(1));
  ASSERT_TRUE(start());
  handshake(1);
  launcher->server(1).print(kItemDone);
  launcher->server(1).print(kPiece1);
  settle();
  ASSERT_TRUE(start());  // the page loaded again
  launcher->server(1).print(kItemDone);
  settle();
  // The held piece belonged to the earlier start. Had the new start sent it, it would stand
  // between these two lines.
  EXPECT_EQ(lines_shown(), (std::vector<std::string>{kItemDone, kItemDone}));
}

TEST_F(RelayTest, StopDetachesButNeverStartsTheLink) {
  // There is nothing to detach from yet, and neither this nor the shutdown below may make a link
  // just to end it.
  relay->codex_stop();
  settle();
  EXPECT_EQ(links_started, 0);
  EXPECT_FALSE(relay->link_started());
  relay->shutdown_link();
  EXPECT_FALSE(relay->link_started());

  ASSERT_TRUE(start());
  relay->codex_stop();
  settle();
  EXPECT_FALSE(launcher->server(1).stop_requested()) << "the app-server stays for the other clients";
  Result<void> sent = send(R"({"id":1,"method":"thread/list"})");
  ASSERT_FALSE(sent);
  // Stopping ends the attachment, so the page has to start again before it can send.
  EXPECT_EQ(sent.error().message(), kRelayNotAttached);
}

TEST_F(RelayTest, StartFailsOnceTheLinkHasEnded) {
  ASSERT_TRUE(start());
  relay->shutdown_link();
  settle();
  // The relay keeps the ended link and doesn't make another, so this reports the link's own error
  // with the relay's words in front.
  Result<void> started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "starting codex-app-server: the Codex link has stopped");
}

TEST_F(RelayTest, RefusalsAndConfirmations) {
  ASSERT_TRUE(start());
  handshake(1);
  // Turned down by its method alone; no confirmation is asked for, as the list of questions below
  // shows.
  Result<void> refused = send(R"({"id":1,"method":"command/exec"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "method 'command/exec' is not allowed from the UI");

  host->answer = false;
  Result<void> declined = send(R"({"id":2,"method":"plugin/install","params":{}})");
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().message(), "'plugin/install' was not confirmed");

  host->answer = true;
  // Direction overrides and zero-width characters never reach the dialog.
  ASSERT_TRUE(send("{\"id\":3,\"method\":\"marketplace/add\",\"params\":{\"source\":\"evil\u202Egpj.exe\u200D\"}}"));
  // The plugin line had no name to show, hence the empty text. The marketplace source loses U+202E
  // and U+200D, so the person reads the characters in their true order.
  EXPECT_EQ(host->asked, (std::vector<std::pair<std::string, std::string>>{{"confirm.plugin", ""},
                                                                           {"confirm.marketplace", "evilgpj.exe"}}));
  // The refused and the declined line never got here: this one is the first after the handshake
  // and takes id 1. Only the dialog's text was stripped; the line itself keeps the source as the
  // page wrote it.
  EXPECT_EQ(launcher->server(1).next_written(io),
            "{\"id\":1,\"method\":\"marketplace/add\",\"params\":{\"source\":\"evil\u202Egpj.exe\u200D\"}}");
}

// The config of what the app-server was sent last.
json::Value written_config(FakeLauncher& launcher, boost::asio::io_context& io) {
  std::optional<std::string> line = launcher.server(1).next_written(io);
  // A text in place of a config makes the comparison fail with a readable reason.
  if (!line) return "nothing written";
  json::Value params = json::parse(*line).value()["params"];
  // A line without a config counts as an empty one, so a test can compare it like the others.
  return params.contains("config") ? params["config"] : json::Value::object();
}

// Every thread the window opens gets the tool servers its conversation's
// permissions give it, over every server the agent runs, whatever config
// the page's line had.
TEST_F(RelayTest, AThreadTheWindowOpensGetsItsConversationsToolServers) {
  ASSERT_TRUE(start());
  handshake(1);
  // Compares parsed values, so the order of the keys doesn't matter.
  auto config = [](const char* text) { return json::parse(text).value(); };
  host->permissions["t-own"] = {true, false, false};
  host->permissions["t-asks"] = {true, true, true};

  ASSERT_TRUE(send(R"({"id":1,"method":"thread/start","params":{"config":{"mcp_servers.web.enabled":false}}})"));
  // Web is off for two reasons here, the page's own config and the first of the default switches.
  // The last case below has no config from the page and shows that the switch is enough.
  EXPECT_EQ(written_config(*launcher, io),
            config(R"({"mcp_servers.mail.default_tools_approval_mode":"approve",)"
                   R"("mcp_servers.media.default_tools_approval_mode":"approve",)"
                   R"("mcp_servers.skills.default_tools_approval_mode":"approve","mcp_servers.web.enabled":false,)"
                   R"("mcp_servers.zq-notes.default_tools_approval_mode":"approve"})"))
      << "a new conversation has the defaults";
  ASSERT_TRUE(send(R"({"id":2,"method":"thread/resume","params":{"threadId":"t-own"}})"));
  // The second switch is off, which disables all five servers, web too, although the first switch
  // is on.
  EXPECT_EQ(written_config(*launcher, io),
            config(R"({"mcp_servers.mail.enabled":false,"mcp_servers.media.enabled":false,)"
                   R"("mcp_servers.skills.enabled":false,"mcp_servers.web.enabled":false,)"
                   R"("mcp_servers.zq-notes.enabled":false})"));
  ASSERT_TRUE(send(R"({"id":3,"method":"thread/resume","params":{"threadId":"t-asks"}})"));
  EXPECT_EQ(written_config(*launcher, io), config(R"({"mcp_servers.mail.default_tools_approval_mode":"prompt",)"
                                                  R"("mcp_servers.media.default_tools_approval_mode":"prompt",)"
                                                  R"("mcp_servers.skills.default_tools_approval_mode":"prompt",)"
                                                  R"("mcp_servers.web.default_tools_approval_mode":"prompt",)"
                                                  R"("mcp_servers.zq-notes.default_tools_approval_mode":"prompt"})"));
  // A new conversation with permissions of its own, which the page holds until it exists.
  ASSERT_TRUE(send(R"({"id":4,"method":"thread/start","params":{}})", ToolSwitches{false, false, true}));
  // The switches sent with the line win over the host's defaults, which would have left four
  // servers running. Asking makes no difference once the servers are off.
  EXPECT_EQ(written_config(*launcher, io),
            config(R"({"mcp_servers.mail.enabled":false,"mcp_servers.media.enabled":false,)"
                   R"("mcp_servers.skills.enabled":false,"mcp_servers.web.enabled":false,)"
                   R"("mcp_servers.zq-notes.enabled":false})"));
  // One question per opened thread. The fourth line brought its own switches and the host was
  // asked all the same, since the list of servers comes from there.
  EXPECT_EQ(host->tools_asked,
            (std::vector<std::optional<std::string>>{std::nullopt, "t-own", "t-asks", std::nullopt}));

  // A stored conversation's permissions are the runtime's: the page can't give others.
  Result<void> refused =
      send(R"({"id":5,"method":"thread/resume","params":{"threadId":"t-own"}})", ToolSwitches{true, true, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "a conversation's own permissions go only with the line that starts it");
  // A line that opens no thread can't carry permissions either.
  EXPECT_FALSE(send(R"({"id":6,"method":"thread/list"})", ToolSwitches{true, true, false}));
  // Other lines go as the page wrote them.
  ASSERT_TRUE(send(R"({"id":7,"method":"thread/list","params":{"limit":2}})"));
  // The four opened threads took ids 1 to 4 and the two refusals took none, so this is 5. No
  // config was added to it.
  EXPECT_EQ(launcher->server(1).next_written(io), R"({"id":5,"method":"thread/list","params":{"limit":2}})");
  // Where Settings lets tools go ahead, a conversation that doesn't ask
  // keeps each server's own mode (one the person set to ask still does).
  host->asks_by_default = false;
  ASSERT_TRUE(send(R"({"id":8,"method":"thread/start","params":{}})"));
  // No mode is written for the servers that stay on; web is still disabled by the first switch.
  EXPECT_EQ(written_config(*launcher, io), config(R"({"mcp_servers.web.enabled":false})"));
}

TEST_F(RelayTest, RestartReachesThePageAsAnExit) {
  ASSERT_TRUE(start());
  launcher->generation = 1;
  std::optional<async::Receiver<ClientMessage>> hub;
  // Another client's attach finds the new generation and causes the restart, so the page hears of
  // it without having done anything.
  ASSERT_TRUE(async::block_on(io, attach_hub_client(relay->link(), hub)));
  settle();
  // There is no exit code, and the reason travels in stderr_tail, where a crash would have its
  // last output.
  EXPECT_EQ(host->events.back(),
            (Event{"codex://status", R"({"state":"exited","code":null,"stderr_tail":"restarted for new settings"})"}));
  ASSERT_TRUE(send(R"({"id":1,"method":"thread/list"})")) << "still attached after the restart";
}

// The registry shape of the desktop app, reduced to what the commands use:
// each declaration's handler entered in a table.
struct FakeRegistry {
  // The table's handlers take some context; these commands need none of it.
  struct Nothing {};
  template <class T, class F>
  void add(const dispatch::Declared<T>& declared, dispatch::Way<dispatch::Mode::awaiting, F> way) {
    table.add(declared, std::move(way));
  }
  dispatch::Table<Nothing> table{"commands"};
  Nothing nothing;
};

// What the page sees: the value's text, "error " and the problem's record, or "error: " and a text.
std::string seen(dispatch::Reply reply) {
  if (reply) return json::to_compact(*dispatch::value_of(std::move(reply)));
  // A problem's record goes before its text, so wording meant for the log doesn't show in what the
  // page sees.
  if (const Problem* problem = reply.error().find_problem()) {
    std::string record;
    EXPECT_TRUE(problem->write_json(record));
    return "error " + record;
  }
  return "error: " + reply.error().message();
}

class RelayCommands : public RelayTest {
 protected:
  void SetUp() override {
    // Has to come first: until it has run, relay is null and would be registered as such.
    RelayTest::SetUp();
    register_relay_commands(registry, relay);
  }
  std::string call(const char* name, json::Value args) {
    // The name must be a registered one, since the result of find is used without a check.
    const auto& entry = *registry.table.find(name);
    const dispatch::Call call(args, entry.about(), nullptr);
    return seen(async::block_on(io, entry.run(registry.nothing, call)));
  }
  FakeRegistry registry;
};

TEST_F(RelayCommands, CommandsOnTheRegistry) {
  ASSERT_EQ(registry.table.entries().size(), 3u);
  EXPECT_EQ(call("codex_start", json::Value::object()), "null");
  EXPECT_EQ(call("codex_send", json::Value::object()),
            R"(error {"code":"badRequest","detail":"missing parameter 'line'"})");
  // Looks only at the start of the text, because what follows is the JSON reader's own wording.
  EXPECT_EQ(call("codex_send", {{"line", 7}}).rfind(R"(error {"code":"badRequest","detail":"parameter 'line': )", 0),
            0u);
  // The parameter is a string, so it passes the registry; the relay then refuses what is in it,
  // and that error has a text but no problem record.
  EXPECT_EQ(call("codex_send", {{"line", "[]"}}), "error: message must be a JSON object");
  // The handshake was never answered here, so "null" means that the line was accepted, not that
  // the app-server has replied.
  EXPECT_EQ(call("codex_send", {{"line", R"({"id":1,"method":"thread/list"})"}}), "null");
  EXPECT_EQ(call("codex_send",
                 {{"line", R"({"id":2,"method":"thread/start"})"},
                  {"permissions", {{"changeFiles", true}, {"online", true}, {"tools", false}, {"askTools", false}}}}),
            "null");
  // Permissions have to be complete. Three fields are missing and the reply names the first,
  // instead of taking them as off.
  EXPECT_EQ(call("codex_send", {{"line", R"({"id":3,"method":"thread/start"})"}, {"permissions", {{"online", true}}}}),
            R"(error {"code":"badRequest","detail":"parameter 'permissions': missing field `changeFiles`"})");
  EXPECT_EQ(call("codex_stop", json::Value::object()), "null");
}

TEST_F(RelayCommands, AMissingAgentRepliesItsProblemAndKeepsThePathsForTheLog) {
  // The error carries two things: a text with the path that was looked at, and a problem with its
  // code and parameters.
  launcher->failure =
      Error("no Codex agent found (looked at /opt/q/codex/codex-app-server)",
            std::make_shared<const Problem>(Problem("agentMissing").with_str_param("version", "1.2.3")));
  EXPECT_EQ(call("codex_start", json::Value::object()),
            R"(error {"code":"agentMissing","params":{"version":"1.2.3"}})");

  // Called directly, the same failure keeps its full text with the path, under the relay's prefix.
  Result<void> started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "starting codex-app-server: no Codex agent found (looked at /opt/q/codex/codex-app-server)");
}

}  // namespace relay_test
}  // namespace zqv::hub
