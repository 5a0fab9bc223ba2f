/*
 * Drives the hub link over a fake launcher, so that each app-server is an object whose output,
 * exit and written lines the test controls. Client lines go through the link to the app-server
 * under ids of the link's own, and replies come back on the client's queue under the id it chose.
 * Everything shares one io_context and moves only while something runs that context. A handshake
 * has to be answered and read before a forwarded line can be expected, because written lines are
 * read in order.
 */
#include "zqv-hub/link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zqv-hub/tests/fake_launcher.hpp"

namespace zqv::hub {
namespace {

using testing::FakeLauncher;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

const json::Value kInfo = {{"name", "zqv_agent"}, {"title", "Quorlin"}, {"version", "0.1.6"}};
// Compared as text, so key order and spacing count. The handshake uses id 0, which is why the
// first forwarded request goes out as id 1.
constexpr const char* kInitialize =
    R"({"id":0,"method":"initialize","params":{"capabilities":{"experimentalApi":true,"requestAttestation":false},)"
    R"("clientInfo":{"name":"zqv_agent","title":"Quorlin","version":"0.1.6"}}})";

// The "(stopped: " prefix keeps an app-server's end apart from a line with the same text.
std::string line_of(const ClientMessage& message) {
  const auto* line = std::get_if<ClientLine>(&message);
  return line ? line->text : "(stopped: " + std::get<ClientStopped>(message).text + ")";
}

class LinkTest : public ::testing::Test {
 protected:
  struct Client {
    async::Receiver<ClientMessage> queue;
  };

  // A test that changes the options has to emplace the link again, so that the link starts with
  // them.
  void SetUp() override { link.emplace(start_hub_link(io.get_executor(), launcher, kInfo, options)); }

  // The receiver is kept only if the attach succeeded. Attaching the same id again replaces its
  // queue, and whatever was unread in the old one goes with it.
  Result<void> attach(ClientId id) {
    auto [sender, receiver] = async::make_channel<ClientMessage>();
    auto attached = async::block_on(io, link->attach(id, std::move(sender)));
    if (attached) clients.insert_or_assign(id, std::move(receiver));
    return attached;
  }

  // The next message on a client's queue; fails the test when none comes.
  ClientMessage next(ClientId id) {
    auto message = async::block_on(io, async::with_timeout(clients.at(id).receive(), 2s));
    // The outer check catches the timeout, the inner one a queue that closed. Both return a
    // stand-alone stopped message so that the test can go on to its own comparison.
    if (!message || !*message) {
      ADD_FAILURE() << "nothing for client " << id;
      return ClientStopped{"(nothing)", std::nullopt};
    }
    return std::move(**message);
  }
  std::string next_line(ClientId id) { return line_of(next(id)); }

  // Lets every task run until nothing is left to do.
  void settle() {
    // An io_context that ran out of work stays stopped, and poll would then return without running
    // anything. Since poll doesn't wait, timers that are not yet due stay pending.
    io.restart();
    io.poll();
  }
  // Settles first, so that a message still on its way is counted. The client must have attached
  // before, or at() throws.
  bool quiet(ClientId id) {
    settle();
    return clients.at(id).queued() == 0;
  }

  // Server `n` accepts the handshake.
  void handshake(std::size_t n) {
    // A failed ASSERT leaves this helper but not the test that called it. Reading "initialized"
    // here makes the next written line the client's own.
    ASSERT_EQ(launcher->server(n).next_written(io), kInitialize);
    launcher->server(n).print(R"({"id":0,"result":{}})");
    ASSERT_EQ(launcher->server(n).next_written(io), R"({"method":"initialized"})");
  }

  // Declared first, because the launcher's initializer needs its executor, and so destroyed last,
  // after the link and the queues.
  boost::asio::io_context io;
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>(io.get_executor());
  LinkOptions options;
  std::optional<LinkHandle> link;
  std::map<ClientId, async::Receiver<ClientMessage>> clients;
};

TEST_F(LinkTest, FirstAttachLaunchesAndHandshakes) {
  ::testing::internal::CaptureStderr();
  // The attach returns once the app-server is launched; it doesn't wait for the handshake, which
  // is answered only further down.
  ASSERT_TRUE(attach(kSchedulerClient));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[codex-link] client 3 attaches (0 attached)\n"
                             "[codex-link] starting app-server (config generation 0)\n"
                             "[codex-link] app-server #1 launched\n"));
  handshake(1);

  hub_line_send(*link, kSchedulerClient, R"({"id":5,"method":"thread/list","params":{}})");
  // The client's id 5 becomes the link's id 1, and the reply to 1 is turned back into 5. Two
  // clients can therefore use the same id without getting each other's replies.
  EXPECT_EQ(launcher->server(1).next_written(io), R"({"id":1,"method":"thread/list","params":{}})");
  launcher->server(1).print(R"({"id":1,"result":{"data":[]}})");
  EXPECT_EQ(next_line(kSchedulerClient), R"({"id":5,"result":{"data":[]}})");

  // Same generation: the next attach keeps the app-server.
  ASSERT_TRUE(attach(kRelayClient));
  EXPECT_EQ(launcher->servers.size(), 1u);
}

TEST_F(LinkTest, NewGenerationRestartsAndTellsTheOtherClients) {
  ASSERT_TRUE(attach(kRelayClient));
  handshake(1);
  hub_line_send(*link, kRelayClient, R"({"id":"p","method":"thread/list"})");
  // Once this is read the request is pending at app-server #1, and it gets no reply before the
  // restart.
  ASSERT_TRUE(launcher->server(1).next_written(io));

  launcher->generation = 4;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(attach(kSchedulerClient));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("restarting app-server #1 for new settings (config generation 0 -> 4), told to 1 clients\n"));
  EXPECT_TRUE(launcher->server(1).stop_requested());
  // The pending request is failed first, under the client's own id "p", and the stop is told after
  // it. A restart carries a reason but no exit code.
  EXPECT_EQ(next_line(kRelayClient), R"({"error":{"code":-32000,"message":"codex-app-server stopped"},"id":"p"})");
  auto stopped = next(kRelayClient);
  ASSERT_TRUE(std::holds_alternative<ClientStopped>(stopped));
  EXPECT_EQ(std::get<ClientStopped>(stopped).text, "restarted for new settings");
  EXPECT_EQ(std::get<ClientStopped>(stopped).code, std::nullopt);
  EXPECT_TRUE(quiet(kSchedulerClient)) << "the attaching client was not attached yet";

  // The new app-server handshakes from scratch; a late line of the old one is dropped.
  handshake(2);
  launcher->server(1).print(R"({"method":"late/notice","params":{}})");
  EXPECT_TRUE(quiet(kRelayClient));
}

// A client may act on a thread as soon as the reply naming it arrives (the
// page stores a new conversation's permissions then): it is known by then.
TEST_F(LinkTest, TheThreadsRepliesNameAreKnownWhenTheyArrive) {
  auto known = std::make_shared<KnownThreads>();
  options.known_threads = known;
  link.emplace(start_hub_link(io.get_executor(), launcher, kInfo, options));
  ASSERT_TRUE(attach(kRelayClient));
  handshake(1);
  hub_line_send(*link, kRelayClient, R"({"id":"s","method":"thread/start","params":{}})");
  ASSERT_TRUE(launcher->server(1).next_written(io));
  launcher->server(1).print(R"({"id":1,"result":{"thread":{"id":"T1"}}})");
  EXPECT_EQ(next_line(kRelayClient), R"({"id":"s","result":{"thread":{"id":"T1"}}})");
  // Checked as soon as the reply is in hand, with no settle between: the link has to note the
  // thread before it passes the reply on.
  EXPECT_TRUE(known->contains("T1"));
  EXPECT_FALSE(known->contains("T2"));
}

TEST_F(LinkTest, RestartWithNobodyElseAttached) {
  ASSERT_TRUE(attach(kRelayClient));
  launcher->generation = 1;
  ::testing::internal::CaptureStderr();
  // The client that causes the restart is not among those told, even when it was attached before,
  // and its new queue starts empty.
  ASSERT_TRUE(attach(kRelayClient));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("told to 0 clients\n"));
  EXPECT_TRUE(quiet(kRelayClient));
  EXPECT_EQ(launcher->servers.size(), 2u);
}

TEST_F(LinkTest, AnAppServerThatWillNotEndIsLeftBehind) {
  options.exit_wait = 100ms;
  link.emplace(start_hub_link(io.get_executor(), launcher, kInfo, options));
  ASSERT_TRUE(attach(kRelayClient));
  // The stop request now brings no exit, so the attach has to sit out exit_wait before #2 is
  // launched.
  launcher->server(1).hang_on_stop = true;
  launcher->generation = 1;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(attach(kSchedulerClient));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("app-server #1 was still there after 100ms; starting the next anyway\n"));
  handshake(2);

  // Its end, when it comes, changes nothing.
  ::testing::internal::CaptureStderr();
  launcher->server(1).end(9, "old");
  settle();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("app-server #1, already replaced, is gone: code Some(9)\n"));
  // The late exit of #1 must not be taken for the end of #2, which still gets lines.
  hub_line_send(*link, kSchedulerClient, R"({"id":1,"method":"thread/list"})");
  EXPECT_EQ(launcher->server(2).next_written(io), R"({"id":1,"method":"thread/list"})");
}

TEST_F(LinkTest, ExitByItselfFailsPendingAndTellsEveryClient) {
  ASSERT_TRUE(attach(kRelayClient));
  ASSERT_TRUE(attach(kSchedulerClient));
  handshake(1);
  hub_line_send(*link, kSchedulerClient, R"({"id":2,"method":"thread/list"})");
  ASSERT_TRUE(launcher->server(1).next_written(io));
  launcher->server(1).print(R"({"method":"last/words","params":{}})");

  ::testing::internal::CaptureStderr();
  // Clients get this text as it stands, while the log line has the white space around it trimmed.
  launcher->server(1).end(2, "\n  panic: boom\r\n");
  EXPECT_EQ(next_line(kRelayClient), R"({"method":"last/words","params":{}})") << "lines come before the exit";
  auto stopped = next(kRelayClient);
  ASSERT_TRUE(std::holds_alternative<ClientStopped>(stopped));
  EXPECT_EQ(std::get<ClientStopped>(stopped).text, "\n  panic: boom\r\n");
  EXPECT_EQ(std::get<ClientStopped>(stopped).code, 2);
  EXPECT_EQ(next_line(kSchedulerClient), R"({"method":"last/words","params":{}})");
  // Only this client had a request pending, so only it gets an error between the last line and the
  // stop.
  EXPECT_EQ(next_line(kSchedulerClient), R"({"error":{"code":-32000,"message":"codex-app-server stopped"},"id":2})");
  EXPECT_EQ(next_line(kSchedulerClient), "(stopped: \n  panic: boom\r\n)");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[codex-link] app-server #1 exited by itself: code Some(2), stderr ends: panic: boom\n"));

  // Nothing starts by itself; the next line launches #2.
  settle();
  EXPECT_EQ(launcher->servers.size(), 1u);
  hub_line_send(*link, kSchedulerClient, R"({"id":3,"method":"thread/list"})");
  // The launch happens in the link's own tasks, so they must run before server(2) exists to shake
  // hands with.
  settle();
  handshake(2);
  // The line that caused the launch is held until the handshake is over and then sent. Ids count
  // afresh for each app-server: #1 had used 1 as well.
  EXPECT_EQ(launcher->server(2).next_written(io), R"({"id":1,"method":"thread/list"})");
}

TEST_F(LinkTest, FailedLaunchForALineAnswersItsRequest) {
  ASSERT_TRUE(attach(kSchedulerClient));
  launcher->server(1).end(std::nullopt, "");
  // Taking the stop off the queue here lets the quiet check below prove that no second one came.
  ASSERT_EQ(next_line(kSchedulerClient), "(stopped: )");

  launcher->failure = Error("codex-app-server not found at /nowhere");
  ::testing::internal::CaptureStderr();
  hub_line_send(*link, kSchedulerClient, R"({"id":8,"method":"thread/list"})");
  // The client learns only that the start failed; the cause goes to the log. An attach, further
  // down, gets the cause itself.
  EXPECT_EQ(next_line(kSchedulerClient),
            R"({"error":{"code":-32000,"message":"codex-app-server could not start"},"id":8})");
  EXPECT_TRUE(quiet(kSchedulerClient)) << "no Stopped for a launch that failed";
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("the app-server could not be launched: codex-app-server not found at /nowhere\n"));

  ::testing::internal::CaptureStderr();
  Result<void> attached = attach(kRelayClient);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().message(), "codex-app-server not found at /nowhere");
}

TEST_F(LinkTest, ALineFromAnUnattachedClientStillLaunches) {
  hub_line_send(*link, kHubClient, R"({"id":1,"method":"thread/list"})");
  settle();
  ASSERT_EQ(launcher->servers.size(), 1u);
  handshake(1);
  settle();
  EXPECT_TRUE(launcher->server(1).drain_written().empty()) << "the line itself is dropped";
}

TEST_F(LinkTest, BlankLinesNeverReachAClient) {
  ASSERT_TRUE(attach(kRelayClient));
  handshake(1);
  // The last one is an ideographic space, so blank is not limited to ASCII white space. That "a"
  // is the first line to arrive shows that the four before it were dropped.
  for (const char* blank : {"", "   ", "\t", "\u3000"}) launcher->server(1).print(blank);
  launcher->server(1).print(R"({"method":"a","params":{}})");
  EXPECT_EQ(next_line(kRelayClient), R"({"method":"a","params":{}})");
}

TEST_F(LinkTest, DetachKeepsTheAppServerShutdownStopsIt) {
  ASSERT_TRUE(attach(kRelayClient));
  hub_send_detach(*link, kRelayClient);
  settle();
  EXPECT_FALSE(launcher->server(1).stop_requested());
  // A receive that yields nothing, rather than waiting, is how a client sees that its queue has
  // closed.
  EXPECT_FALSE(async::block_on(io, clients.at(kRelayClient).receive())) << "its queue closed";

  ASSERT_TRUE(attach(kSchedulerClient));
  hub_send_shutdown(*link);
  settle();
  EXPECT_TRUE(launcher->server(1).stop_requested());
  EXPECT_FALSE(async::block_on(io, clients.at(kSchedulerClient).receive()));
  // An attach after the shutdown has to fail with a reason instead of waiting for a link that no
  // longer runs.
  Result<void> late = attach(kRelayClient);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "the Codex link has stopped");
  EXPECT_FALSE(link->line(kRelayClient, "{}"));
}

TEST_F(LinkTest, TheLastHandleGoneShutsTheLinkDown) {
  ASSERT_TRUE(attach(kRelayClient));
  // No shutdown is sent: letting go of the last handle has to be enough, or the app-server would
  // outlive its users.
  link.reset();
  settle();
  EXPECT_TRUE(launcher->server(1).stop_requested());
}

TEST_F(LinkTest, HubClientAttachesOnce) {
  std::optional<async::Receiver<ClientMessage>> held;
  EXPECT_TRUE(async::block_on(io, attach_hub_client(*link, held)));
  ASSERT_TRUE(held);
  // The queue is already held, so this reports success and launches nothing.
  EXPECT_TRUE(async::block_on(io, attach_hub_client(*link, held)));
  EXPECT_EQ(launcher->servers.size(), 1u);

  std::optional<async::Receiver<ClientMessage>> none;
  // Without a new generation the running app-server would do, and the failure set below would
  // never come up.
  launcher->generation = 1;
  launcher->failure = Error("no program");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(async::block_on(io, attach_hub_client(*link, none)));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[hub] Codex isn't available: no program\n"));
  EXPECT_FALSE(none);
}

TEST(StderrTailText, KeepsTheLastCharactersOnOneLine) {
  EXPECT_EQ(stderr_tail_text(""), "stderr ends: ");
  // Trimming leaves "a\r\nb"; the carriage return and the newline then become one space each,
  // hence two between the letters.
  EXPECT_EQ(stderr_tail_text(" \n a\r\nb \n"), "stderr ends: a  b");
  std::string long_tail;
  for (int i = 0; i < 100; ++i) long_tail += "line " + std::to_string(100 + i) + "\n";  // 1000 characters
  const std::string text = stderr_tail_text("é" + long_tail);
  ASSERT_TRUE(text.starts_with("stderr ends: "));
  // 13 is the length of "stderr ends: ". The part kept is ASCII, so 300 bytes are 300 characters;
  // the é in front lies far before the cut.
  const std::string kept = text.substr(13);
  EXPECT_EQ(kept.size(), 300u);
  EXPECT_TRUE(kept.ends_with("line 198 line 199"));
  EXPECT_EQ(kept.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zqv::hub
