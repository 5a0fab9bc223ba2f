/*
 * Drives Mux, which shares one app-server connection among several clients, purely by lines: each
 * call takes one JSON line or event and returns the ordered lines to send, so no process or socket
 * is needed. Most tests complete the handshake first; from then on the hub numbers requests from 1
 * in sending order, its own included, and the ids in expected lines depend on every request before
 * them. Expected lines are compared as text, with members sorted by name wherever the mux writes
 * the JSON anew. Pending requests, thread holders and open server requests carry over from call to
 * call.
 */
#include "zqv-hub/protocol/mux.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zqv::hub {

// Readable failure messages.
void PrintTo(const ToServer& out, std::ostream* os) { *os << "ToServer " << out.line; }
// GoogleTest finds both overloads through the namespace of their argument types, so they must stay
// outside the unnamed namespace below.
void PrintTo(const ToClient& out, std::ostream* os) { *os << "ToClient(" << out.client << ") " << out.line; }

namespace {

// S is an expected line to the app-server and C one to a single client. Outputs are compared in
// order, so a broadcast to clients 1 and 3 is two C entries.
MuxOutput S(std::string line) { return ToServer{std::move(line)}; }
MuxOutput C(ClientId client, std::string line) { return ToClient{client, std::move(line)}; }

const json::Value kInfo = {{"name", "zqv_agent"}, {"title", "Quorlin"}, {"version", "0.1.6"}};

// Clients 1 and 3 attached; `ready()` completes the handshake.
class MuxTest : public ::testing::Test {
 protected:
  // The hub client is left out: tests that need it attach it themselves, and one relies on its
  // absence to show that lines from an unattached client are dropped.
  void SetUp() override {
    mux.add_client(kRelayClient);
    mux.add_client(kSchedulerClient);
  }

  // The handshake uses id 0, so the first client request after this goes out as hub id 1.
  void ready() {
    mux.begin_handshake(kInfo);
    mux.from_server(R"({"id":0,"result":{"userAgent":"fake"}})");
  }

  // Client `client` opens thread `thread` (hub id `hub_id`).
  void open_thread(ClientId client, const std::string& thread, std::uint64_t hub_id) {
    // The caller must pass the id the mux will give this request, counting all requests since the
    // handshake. With a wrong number the reply matches nothing, and the client never becomes a
    // holder of the thread.
    mux.from_client(client, R"({"id":"open","method":"thread/start","params":{}})");
    mux.from_server(R"({"id":)" + std::to_string(hub_id) + R"(,"result":{"thread":{"id":")" + thread + R"("}}})");
  }

  Mux mux;
};

TEST_F(MuxTest, HandshakeIsTheHubsOwnInitialize) {
  EXPECT_EQ(
      mux.begin_handshake(kInfo),
      MuxOutputs{
          S(R"({"id":0,"method":"initialize","params":{"capabilities":{"experimentalApi":true,)"
            R"("requestAttestation":false},"clientInfo":{"name":"zqv_agent","title":"Quorlin","version":"0.1.6"}}})")});
  // Sending the request is not enough; the mux is ready only when the reply to id 0 has come.
  EXPECT_FALSE(mux.ready());
}

TEST_F(MuxTest, LinesBeforeTheHandshakeAreHeldAndSentAfterInitializedInArrivalOrder) {
  mux.begin_handshake(kInfo);
  // Both clients use id 1 while their lines are held. The clash is harmless because hub ids tell
  // them apart once they are sent.
  EXPECT_TRUE(mux.from_client(kSchedulerClient, R"({"id":1,"method":"thread/list","params":{}})").empty());
  EXPECT_TRUE(mux.from_client(kRelayClient, R"({"id":1,"method":"model/list"})").empty());
  EXPECT_TRUE(mux.from_server(R"({"method":"remoteControl/status/changed","params":{}})").empty());

  // The initialized notification has to precede all held lines. The scheduler wrote first, so its
  // request becomes hub id 1 and the relay's becomes 2. A null result still counts as an accepted
  // handshake.
  EXPECT_EQ(mux.from_server(R"({"id":0,"result":null})"),
            (MuxOutputs{S(R"({"method":"initialized"})"), S(R"({"id":1,"method":"thread/list","params":{}})"),
                        S(R"({"id":2,"method":"model/list"})")}));
  EXPECT_TRUE(mux.ready());
}

TEST_F(MuxTest, RequestIdsAreRewrittenAndRestoredPerClient) {
  ready();
  EXPECT_EQ(mux.from_client(kRelayClient, R"({"id":"a","method":"thread/list"})"),
            MuxOutputs{S(R"({"id":1,"method":"thread/list"})")});
  EXPECT_EQ(mux.from_client(kSchedulerClient, R"({"id":1,"method":"thread/list"})"),
            MuxOutputs{S(R"({"id":2,"method":"thread/list"})")});
  EXPECT_EQ(mux.from_client(kRelayClient, R"({"id":1,"method":"thread/read"})"),
            MuxOutputs{S(R"({"id":3,"method":"thread/read"})")});

  // Replies are matched by hub id and may come in any order. Hub id 2 belongs to client 3, which
  // gets back its own 1; hub id 1 returns to client 1 as the string "a", so the type of the
  // original id is restored too.
  EXPECT_EQ(mux.from_server(R"({"id":2,"result":{"data":[]}})"), MuxOutputs{C(3, R"({"id":1,"result":{"data":[]}})")});
  EXPECT_EQ(mux.from_server(R"({"id":1,"result":{"data":[]}})"),
            MuxOutputs{C(1, R"({"id":"a","result":{"data":[]}})")});
  // An error is routed like a result, wherever the id stands in the line.
  EXPECT_EQ(mux.from_server(R"({"error":{"code":-1,"message":"no"},"id":3})"),
            MuxOutputs{C(1, R"({"error":{"code":-1,"message":"no"},"id":1})")});
  // Answered once: a repeated reply goes nowhere.
  EXPECT_TRUE(mux.from_server(R"({"id":3,"result":{}})").empty());
}

TEST_F(MuxTest, DropsWhatItCannotPlace) {
  ready();
  mux.from_client(kRelayClient, R"({"id":1,"method":"thread/list"})");
  // Hub id 1 is pending here, yet the string "1" must not match it, since the mux gives out
  // numbers only. The others are ids it never gave, text that is not a JSON object, and an object
  // with neither id nor method.
  for (const char* line : {R"({"id":"1","result":{}})", R"({"id":-1,"result":{}})", R"({"id":9,"result":{}})",
                           "not json", "[1,2]", R"({"params":{}})"}) {
    EXPECT_TRUE(mux.from_server(line).empty()) << line;
  }
  EXPECT_TRUE(mux.from_client(kHubClient, R"({"id":1,"method":"thread/list"})").empty()) << "not attached";
  EXPECT_TRUE(mux.from_client(kRelayClient, "{not json").empty());
  // The hub has already sent its own initialized, so a client's is swallowed; other client
  // notifications pass through, as the next check shows.
  EXPECT_TRUE(mux.from_client(kRelayClient, R"({"method":"initialized"})").empty());
  EXPECT_EQ(mux.from_client(kRelayClient, R"({"method":"fake/notice"})"), MuxOutputs{S(R"({"method":"fake/notice"})")});
}

TEST_F(MuxTest, NotificationsReadByTheirTopLevelGoWhereAFullReadingSendsThem) {
  ready();
  // The text holds an escaped quote, the letters id and an escaped backslash right before the
  // closing quote. A scan that misread the escapes would miss the end of the string or see an id
  // that is not there.
  const std::string delta = R"({"method":"item/agentMessage/delta","params":{"delta":"\"id\\","itemId":"i"}})";
  const std::string nested = R"({"method":"item/started","params":{"item":{"id":"i","type":"agentMessage"}}})";
  for (const std::string& line : {delta, nested})
    EXPECT_EQ(mux.from_server(line), (MuxOutputs{C(1, line), C(3, line)}));
  // Trailing text after a complete object still spoils the line, so reading only the top level
  // must not skip checking the rest.
  EXPECT_TRUE(mux.from_server(delta + " x").empty()) << "not JSON";
  EXPECT_TRUE(mux.from_server(R"({"params":{"method":"a"}})").empty()) << "a method below the top level";

  // An id or a method name written with escapes is still what it says.
  mux.from_client(kRelayClient, R"({"id":"a","method":"thread/list"})");
  EXPECT_EQ(mux.from_server(R"({"\u0069d":1,"result":{}})"), MuxOutputs{C(1, R"({"id":"a","result":{}})")});
  mux.from_server(R"({"id":"r1","method":"item/tool/requestUserInput","params":{}})");
  const std::string resolved = R"({"method":"serverRequest\/resolved","params":{"requestId":"r1"}})";
  // The notification is passed on byte for byte, its \/ included, and still closes request r1, as
  // the dropped answer below proves.
  EXPECT_EQ(mux.from_server(resolved), (MuxOutputs{C(1, resolved), C(3, resolved)}));
  EXPECT_TRUE(mux.from_client(kRelayClient, R"({"id":"r1","result":{"answers":{}}})").empty());
}

TEST_F(MuxTest, ClientInitializeGetsTheStoredResultAndEarlyNotifications) {
  mux.begin_handshake(kInfo);
  // No client has initialized yet, so this is kept for later instead of being sent out.
  mux.from_server(R"({"method":"remoteControl/status/changed","params":{"status":"disabled"}})");
  mux.from_server(R"({"id":0,"result":{"userAgent":"fake"}})");

  // The mux answers from the stored handshake result and sends nothing to the app-server. The
  // result comes first and the kept notification after it, both to the asking client alone.
  EXPECT_EQ(mux.from_client(kRelayClient, R"({"id":7,"method":"initialize","params":{}})"),
            (MuxOutputs{C(1, R"({"id":7,"result":{"userAgent":"fake"}})"),
                        C(1, R"({"method":"remoteControl/status/changed","params":{"status":"disabled"}})")}));
}

TEST_F(MuxTest, ServerRequestsReachEveryClientAndTheFirstAnswerWins) {
  ready();
  // The app-server numbers its own requests separately from the hub's, so id 0 here has nothing to
  // do with the handshake. Clients see that id unchanged, and their answers return with it.
  const std::string approval =
      R"({"id":0,"method":"item/commandExecution/requestApproval","params":{"threadId":"T","command":"ls"}})";
  EXPECT_EQ(mux.from_server(approval), (MuxOutputs{C(1, approval), C(3, approval)}));

  const std::string accept = R"({"id":0,"result":{"decision":"accept"}})";
  // Forwarding the first answer closes the request, so the relay's later decline finds nothing
  // open and the app-server gets one decision.
  EXPECT_EQ(mux.from_client(kSchedulerClient, accept), MuxOutputs{S(accept)});
  EXPECT_TRUE(mux.from_client(kRelayClient, R"({"id":0,"result":{"decision":"decline"}})").empty());

  // Resolved elsewhere (by the app-server itself): later answers are dropped.
  mux.from_server(R"({"id":"r1","method":"item/tool/requestUserInput","params":{}})");
  const std::string resolved = R"({"method":"serverRequest/resolved","params":{"requestId":"r1","threadId":"T"}})";
  EXPECT_EQ(mux.from_server(resolved), (MuxOutputs{C(1, resolved), C(3, resolved)}));
  EXPECT_TRUE(mux.from_client(kRelayClient, R"({"id":"r1","result":{"answers":{}}})").empty());
}

TEST_F(MuxTest, UnsubscribeReachesTheAppServerOnlyWhenTheLastHolderLetsGo) {
  ready();
  open_thread(kRelayClient, "T", 1);
  open_thread(kSchedulerClient, "T", 2);

  // The scheduler still holds T, so the mux answers by itself. No hub id is spent on this, which
  // is why the next unsubscribe goes out as 3.
  EXPECT_EQ(mux.from_client(kRelayClient, R"({"id":5,"method":"thread/unsubscribe","params":{"threadId":"T"}})"),
            MuxOutputs{C(1, R"({"id":5,"result":{"status":"unsubscribed"}})")});
  EXPECT_EQ(mux.from_client(kSchedulerClient, R"({"id":6,"method":"thread/unsubscribe","params":{"threadId":"T"}})"),
            MuxOutputs{S(R"({"id":3,"method":"thread/unsubscribe","params":{"threadId":"T"}})")});
  EXPECT_EQ(mux.from_server(R"({"id":3,"result":{"status":"unsubscribed"}})"),
            MuxOutputs{C(3, R"({"id":6,"result":{"status":"unsubscribed"}})")});
  // A thread this client never opened is also answered locally, with notSubscribed.
  EXPECT_EQ(mux.from_client(kRelayClient, R"({"id":7,"method":"thread/unsubscribe","params":{"threadId":"U"}})"),
            MuxOutputs{C(1, R"({"id":7,"result":{"status":"notSubscribed"}})")});
}

// The app-server gives a thread one configuration, the one it was loaded
// with, and a resume while it holds the thread only joins it. A resume whose
// configuration, combined with the other holders' so that nobody's tools ask
// less, differs from that has the app-server let go of the idle thread first.
TEST_F(MuxTest, AResumeJoinsAThreadLoadedAsItsHoldersWishesCombineAndElseLetsGoOfItFirst) {
  const char* kWebAsks = R"({"mcp_servers.web.default_tools_approval_mode":"prompt"})";
  const char* kAppsAsk =
      R"({"mcp_servers.mail.default_tools_approval_mode":"prompt","mcp_servers.web.default_tools_approval_mode":"prompt"})";
  struct Case {
    const char* what;
    ClientId opener;
    const char* opened;  // the thread/start's "config"; null: none
    ClientId resumer;
    const char* resumed;  // the thread/resume's "config"; null: none
    const char* applied;  // the "config" the resume carries after a let-go; null: it joins
  };
  // Asking outweighs both approve and no setting. A holder's approve combined with a newcomer's
  // prompt gives prompt, which differs from the loaded approve, so the thread is let go of; prompt
  // joined by approve stays prompt and the resume joins. A server that one holder switched off is
  // off in the combination, and its approval mode drops out: mail and web asking, joined by web
  // off, becomes mail asking and web off. In the last case the only holder asks again, and its new
  // wishes replace its old ones instead of combining with them.
  const Case cases[] = {
      {"the same configuration", kRelayClient, kWebAsks, kHubClient, kWebAsks, nullptr},
      {"the same in other words", kRelayClient,
       R"({"mcp_servers.web.default_tools_approval_mode":"prompt","mcp_servers.web.enabled":false})", kHubClient,
       R"({"mcp_servers.web.enabled":false,"other.key":1})", nullptr},
      {"the chat asks where the window's tools run unasked", kRelayClient, nullptr, kHubClient, kAppsAsk, kAppsAsk},
      {"the chat asks where the window approves", kRelayClient,
       R"({"mcp_servers.web.default_tools_approval_mode":"approve"})", kHubClient, kWebAsks, kWebAsks},
      {"the window opens the chat's conversation", kHubClient, kAppsAsk, kRelayClient, nullptr, nullptr},
      {"the window approves in the chat's conversation", kHubClient, kWebAsks, kRelayClient,
       R"({"mcp_servers.web.default_tools_approval_mode":"approve"})", nullptr},
      {"a check resumes the chat's conversation", kHubClient, kAppsAsk, kSchedulerClient, "{}", nullptr},
      {"the window goes offline in the chat's conversation", kHubClient, kAppsAsk, kRelayClient,
       R"({"mcp_servers.web.enabled":false})",
       R"({"mcp_servers.mail.default_tools_approval_mode":"prompt","mcp_servers.web.enabled":false})"},
      {"the one holder asks otherwise", kRelayClient, kWebAsks, kRelayClient,
       R"({"mcp_servers.web.default_tools_approval_mode":"approve"})",
       R"({"mcp_servers.web.default_tools_approval_mode":"approve"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Mux for each case restarts the ids, so the thread/start is hub id 1 every time.
    Mux fresh;
    for (ClientId client : {kRelayClient, kHubClient, kSchedulerClient}) fresh.add_client(client);
    fresh.begin_handshake(kInfo);
    fresh.from_server(R"({"id":0,"result":{}})");
    json::Value start = {{"id", "o"}, {"method", "thread/start"}, {"params", json::Value::object()}};
    if (c.opened) start["params"]["config"] = json::parse(c.opened).value();
    fresh.from_client(c.opener, json::to_compact(start));
    fresh.from_server(R"({"id":1,"result":{"thread":{"id":"T"}}})");

    json::Value resume = {{"id", "r"}, {"method", "thread/resume"}, {"params", {{"threadId", "T"}}}};
    if (c.resumed) resume["params"]["config"] = json::parse(c.resumed).value();
    json::Value sent = resume;
    MuxOutputs expected;
    // Letting go costs an id: the unsubscribe takes 2, and the resume follows as 3 with the
    // combined config in place of its own. A joining resume takes 2 and keeps the config its
    // sender wrote, even where that is not what the thread runs with.
    if (c.applied) {
      expected.push_back(S(R"({"id":2,"method":"thread/unsubscribe","params":{"threadId":"T"}})"));
      sent["id"] = 3;
      sent["params"]["config"] = json::parse(c.applied).value();
    } else {
      sent["id"] = 2;
    }
    expected.push_back(S(json::to_compact(sent)));
    EXPECT_EQ(fresh.from_client(c.resumer, json::to_compact(resume)), expected);
  }
}

std::string status_line(const std::string& type) {
  return R"({"method":"thread/status/changed","params":{"status":{"type":")" + type + R"("},"threadId":"T"}})";
}

// Never let go of while a turn runs: the resume joins the thread, which is
// configured for its holders once it is idle, before anyone's next turn.
TEST_F(MuxTest, AThreadRunningATurnIsConfiguredAnewOnceItIsIdle) {
  mux.add_client(kHubClient);
  ready();
  open_thread(kRelayClient, "T", 1);
  // This notification is how the mux learns that a turn is running.
  mux.from_server(status_line("active"));
  const std::string asks =
      R"({"id":"r","method":"thread/resume","params":{"config":{"mcp_servers.web.default_tools_approval_mode":"prompt"},"threadId":"T"}})";
  // The wish to be asked differs from how T was loaded, and still no unsubscribe goes out, since
  // that would pull the thread from under the running turn.
  EXPECT_EQ(mux.from_client(kHubClient, asks),
            MuxOutputs{S(R"({"id":2,"method":"thread/resume","params":{"config":)"
                         R"({"mcp_servers.web.default_tools_approval_mode":"prompt"},"threadId":"T"}})")});
  mux.from_server(R"({"id":2,"result":{"thread":{"id":"T"}}})");

  const std::string idle = status_line("idle");
  // Clients hear of the idle state first. Then the hub lets go of the thread and resumes it under
  // its own ids 3 and 4, with the config postponed above.
  EXPECT_EQ(mux.from_server(idle),
            (MuxOutputs{C(kRelayClient, idle), C(kHubClient, idle), C(kSchedulerClient, idle),
                        S(R"({"id":3,"method":"thread/unsubscribe","params":{"threadId":"T"}})"),
                        S(R"({"id":4,"method":"thread/resume","params":{"config":)"
                          R"({"mcp_servers.web.default_tools_approval_mode":"prompt"},"excludeTurns":true,)"
                          R"("threadId":"T"}})")}));
  EXPECT_TRUE(mux.from_server(R"({"id":3,"result":{"status":"unsubscribed"}})").empty());
  EXPECT_TRUE(mux.from_server(R"({"id":4,"result":{"thread":{"id":"T"}}})").empty()) << "the hub's own resume";
  // Loaded so now: the next resume asking the same joins it, and idle again
  // it stays as it is.
  EXPECT_EQ(mux.from_client(kHubClient, asks),
            MuxOutputs{S(R"({"id":5,"method":"thread/resume","params":{"config":)"
                         R"({"mcp_servers.web.default_tools_approval_mode":"prompt"},"threadId":"T"}})")});
  // Three outputs are just the broadcast to the three clients. Any more would mean the thread was
  // let go of again although it is already loaded as wanted.
  EXPECT_EQ(mux.from_server(idle).size(), 3u);
}

// Which servers a holder switched off stops counting once the
// conversation's settings changed since it asked (it opens the thread anew
// when it wants them off still); how its tools ask still counts.
TEST_F(MuxTest, WhatAHolderSwitchedOffStopsCountingOnceTheConversationsSettingsChanged) {
  // The transparent comparator lets find take the string_view as it is, without building a string.
  std::map<std::string, std::uint64_t, std::less<>> versions;
  // The callback captures the map by reference, so a version changed later in the test is seen the
  // next time the mux asks. A thread without an entry has version 0.
  mux.set_settings_version([&](std::string_view thread) {
    auto found = versions.find(thread);
    return found == versions.end() ? 0 : found->second;
  });
  mux.add_client(kHubClient);
  ready();
  mux.from_client(kHubClient,
                  R"({"id":"o","method":"thread/start","params":{"config":{)"
                  R"("mcp_servers.mail.default_tools_approval_mode":"prompt","mcp_servers.web.enabled":false}}})");
  mux.from_server(R"({"id":1,"result":{"thread":{"id":"T"}}})");
  const std::string window = R"({"id":"w","method":"thread/resume","params":{"threadId":"T"}})";
  // The window has no wishes, but the hub client's still count, and together they equal what T was
  // loaded with; so it joins.
  EXPECT_EQ(mux.from_client(kRelayClient, window),
            MuxOutputs{S(R"({"id":2,"method":"thread/resume","params":{"threadId":"T"}})")});
  mux.from_server(R"({"id":2,"result":{"thread":{"id":"T"}}})");

  // The hub client asked at version 0, so its switched-off web server no longer counts, while its
  // prompt for mail does. The combination is now mail asking alone, which differs from the loaded
  // mail asking with web off.
  versions["T"] = 1;
  EXPECT_EQ(mux.from_client(kRelayClient, window),
            (MuxOutputs{S(R"({"id":3,"method":"thread/unsubscribe","params":{"threadId":"T"}})"),
                        S(R"({"id":4,"method":"thread/resume","params":{"config":)"
                          R"({"mcp_servers.mail.default_tools_approval_mode":"prompt"},"threadId":"T"}})")}));
  mux.from_server(R"({"id":4,"result":{"thread":{"id":"T"}}})");

  // Let go of by everyone, the app-server still has it as it was loaded: a
  // resume without overrides drops those.
  for (ClientId client : {kRelayClient, kHubClient})
    mux.from_client(client, R"({"id":1,"method":"thread/unsubscribe","params":{"threadId":"T"}})");
  mux.from_server(R"({"id":5,"result":{"status":"unsubscribed"}})");
  // Nobody holds T any more, so no unsubscribe comes first. The empty config is written out
  // because the loaded one still has mail asking, and leaving the member away would just join
  // that.
  EXPECT_EQ(mux.from_client(kSchedulerClient, window),
            MuxOutputs{S(R"({"id":6,"method":"thread/resume","params":{"config":{},"threadId":"T"}})")});
}

TEST_F(MuxTest, DetachWhileOpeningAThreadReleasesTheThreadUnlessAnotherHoldsIt) {
  ready();
  mux.from_client(kRelayClient, R"({"id":"s","method":"thread/start","params":{}})");                 // hub id 1
  mux.from_client(kRelayClient, R"({"id":"r","method":"thread/resume","params":{"threadId":"U"}})");  // 2
  open_thread(kSchedulerClient, "U", 3);
  // Both of the relay's opens are still unanswered, so it holds no thread yet and there is nothing
  // to release.
  EXPECT_TRUE(mux.remove_client(kRelayClient).empty());

  // The thread now exists for a client that has gone. The hub has to release it itself, or it
  // would stay subscribed with no holder.
  EXPECT_EQ(mux.from_server(R"({"id":1,"result":{"thread":{"id":"T"}}})"),
            MuxOutputs{S(R"({"id":4,"method":"thread/unsubscribe","params":{"threadId":"T"}})")});
  // The scheduler holds U, so the late reply is dropped and no unsubscribe follows.
  EXPECT_TRUE(mux.from_server(R"({"id":2,"result":{"thread":{"id":"U"}}})").empty());
  EXPECT_TRUE(mux.from_server(R"({"id":4,"result":{"status":"unsubscribed"}})").empty());
}

TEST_F(MuxTest, DetachReleasesEveryThreadTheClientAloneHeld) {
  ready();
  open_thread(kRelayClient, "T1", 1);
  open_thread(kRelayClient, "T2", 2);
  open_thread(kSchedulerClient, "T3", 3);
  // T3 belongs to the scheduler and gets no line. Each release is a request of the hub's own and
  // takes the next id, here 4 and 5.
  EXPECT_EQ(mux.remove_client(kRelayClient),
            (MuxOutputs{S(R"({"id":4,"method":"thread/unsubscribe","params":{"threadId":"T1"}})"),
                        S(R"({"id":5,"method":"thread/unsubscribe","params":{"threadId":"T2"}})")}));
}

// Which conversations exist is the app-server's word: the threads its
// replies open, read or list, for any client, and no others.
TEST_F(MuxTest, RepliesNameTheThreadsTheAppServerKnows) {
  ready();
  open_thread(kRelayClient, "started", 1);
  mux.from_client(kSchedulerClient, R"({"id":7,"method":"thread/list","params":{}})");
  // Entries without an id, or that are not objects, are passed over without losing the rest of the
  // list.
  mux.from_server(R"({"id":2,"result":{"data":[{"id":"listed-1"},{"id":"listed-2"},{"name":"no id"},3]}})");
  mux.from_client(kRelayClient, R"({"id":8,"method":"thread/read","params":{"threadId":"read"}})");
  mux.from_server(R"({"id":3,"result":{"thread":{"id":"read"}}})");
  // Asked for but not there, a turn's reply, and a reply nobody waits for.
  mux.from_client(kRelayClient, R"({"id":9,"method":"thread/read","params":{"threadId":"gone"}})");
  mux.from_server(R"({"id":4,"error":{"code":-32600,"message":"thread not loaded: gone"}})");
  // The reply to this has the same data array as a list. The method of the request decides whether
  // ids are taken from it, not the shape of the reply.
  mux.from_client(kRelayClient, R"({"id":10,"method":"turn/start","params":{"threadId":"started"}})");
  mux.from_server(R"({"id":5,"result":{"turn":{"id":"t1"},"data":[{"id":"not-a-thread"}]}})");
  mux.from_server(R"({"id":99,"result":{"thread":{"id":"unasked"}}})");
  // Names come in the order of the replies, and taking them empties the store.
  EXPECT_EQ(mux.take_named_threads(), (std::vector<std::string>{"started", "listed-1", "listed-2", "read"}));
  EXPECT_TRUE(mux.take_named_threads().empty());
}

TEST_F(MuxTest, ResumeAndForkGetTheDefaultWorkingFolder) {
  mux.set_default_working_folder("/home/u/ws");
  ready();
  struct Case {
    const char* sent;
    const char* forwarded;
  };
  // Missing params are created, a null cwd counts as absent, and a cwd the client chose is kept. A
  // thread/start passes without one being added. The client repeats its id 1 while earlier
  // requests are pending, and each still gets a hub id of its own.
  const Case cases[] = {
      {R"({"id":1,"method":"thread/resume"})", R"({"id":1,"method":"thread/resume","params":{"cwd":"/home/u/ws"}})"},
      {R"({"id":1,"method":"thread/fork","params":{"cwd":null,"threadId":"T"}})",
       R"({"id":2,"method":"thread/fork","params":{"cwd":"/home/u/ws","threadId":"T"}})"},
      {R"({"id":1,"method":"thread/resume","params":{"cwd":"/elsewhere"}})",
       R"({"id":3,"method":"thread/resume","params":{"cwd":"/elsewhere"}})"},
      {R"({"id":1,"method":"thread/start","params":{}})", R"({"id":4,"method":"thread/start","params":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(mux.from_client(kRelayClient, c.sent), MuxOutputs{S(c.forwarded)}) << c.sent;
}

TEST_F(MuxTest, RefusedHandshakeAnswersEveryRequestWithTheRefusal) {
  mux.begin_handshake(kInfo);
  mux.from_client(kRelayClient, R"({"id":"held","method":"thread/list"})");
  mux.from_client(kRelayClient, R"({"method":"some/notice"})");
  // Only the held request is answered, as a notification has no id to answer to.
  EXPECT_EQ(mux.from_server(R"({"id":0,"error":{"code":-32600,"message":"bad client"}})"),
            MuxOutputs{C(1, R"({"error":{"code":-32600,"message":"bad client"},"id":"held"})")});
  // The refusal is remembered, so later requests from any client fail at once instead of being
  // held for a handshake that is over.
  EXPECT_EQ(mux.from_client(kSchedulerClient, R"({"id":2,"method":"thread/list"})"),
            MuxOutputs{C(3, R"({"error":{"code":-32600,"message":"bad client"},"id":2})")});
  EXPECT_TRUE(mux.from_client(kSchedulerClient, R"({"method":"x"})").empty());

  // A reply with neither result nor error refuses too, with the hub's own words.
  mux.begin_handshake(kInfo);
  // The new handshake has cleared the earlier refusal, so the next answer shows this one's text
  // and not "bad client".
  mux.from_server(R"({"id":0})");
  EXPECT_EQ(mux.from_client(kRelayClient, R"({"id":1,"method":"thread/list"})"),
            MuxOutputs{C(1, R"({"error":{"code":-32000,"message":"codex-app-server refused the handshake"},"id":1})")});
}

TEST_F(MuxTest, ServerGoneFailsPendingAndHeldRequests) {
  ready();
  mux.from_client(kRelayClient, R"({"id":"a","method":"thread/list"})");    // hub id 1
  mux.from_client(kSchedulerClient, R"({"id":4,"method":"thread/list"})");  // 2
  open_thread(kSchedulerClient, "T", 3);
  // Detaching also drops the scheduler's interest in hub id 2. Attaching it again under the same
  // number does not bring that request back.
  mux.remove_client(kSchedulerClient);  // the hub's own unsubscribe is pending as 4
  mux.add_client(kSchedulerClient);

  const std::string stopped = R"({"code":-32000,"message":"codex-app-server stopped"})";
  // Of the requests still open, only the relay's hub id 1 has a client waiting. The one from the
  // detached scheduler and the hub's own unsubscribe end without a line.
  EXPECT_EQ(mux.server_gone(kServerStopped), (MuxOutputs{C(1, R"({"error":)" + stopped + R"(,"id":"a"})")}));
  EXPECT_FALSE(mux.ready());

  // Lines held for the next app-server fail the same way if it never comes.
  mux.from_client(kRelayClient, R"({"id":"b","method":"thread/list"})");
  mux.from_client(kSchedulerClient, R"({"id":5,"method":"thread/list"})");
  mux.from_client(kSchedulerClient, R"({"method":"a/notice"})");
  const std::string could_not = R"({"code":-32000,"message":"codex-app-server could not start"})";
  // Both requests were held because the mux was no longer ready. They fail in arrival order, and
  // the held notification vanishes silently.
  EXPECT_EQ(mux.server_gone(kServerCouldNotStart), (MuxOutputs{C(1, R"({"error":)" + could_not + R"(,"id":"b"})"),
                                                               C(3, R"({"error":)" + could_not + R"(,"id":5})")}));
}

TEST_F(MuxTest, AFreshHandshakeStartsOverWithoutAnswers) {
  ready();
  mux.from_client(kRelayClient, R"({"id":1,"method":"thread/list"})");
  mux.from_server(R"({"id":0,"method":"item/tool/requestUserInput","params":{}})");
  // Starting again without server_gone forgets the pending thread/list without failing it, and
  // closes the app-server's open request 0.
  mux.begin_handshake(kInfo);
  mux.from_server(R"({"id":0,"result":{}})");
  EXPECT_TRUE(mux.from_client(kRelayClient, R"({"id":0,"result":{}})").empty()) << "old request is closed";
  // Hub ids begin at 1 again, so the counter belongs to one handshake and not to the life of the
  // Mux.
  EXPECT_EQ(mux.from_client(kRelayClient, R"({"id":9,"method":"thread/list"})"),
            MuxOutputs{S(R"({"id":1,"method":"thread/list"})")});
}

}  // namespace
}  // namespace zqv::hub
