// The launcher and the link against the scripted fake app-server: the edge
// cases the real agent can't be made to show.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-hub/integration/harness.hpp"

namespace zqv::hub::integration {
namespace {

using ::testing::HasSubstr;

const json::Value kInfo = {{"name", "zqv_agent"}, {"title", "Quorlin"}, {"version", "0.1.6"}};

// Each test drives either the launcher alone, through launch(), or the whole link, through
// start_link() and then attach(). What the fake does is chosen by FAKE_ variables in its
// environment or by fake/ methods sent to it. Nothing runs in the background on io here: the
// waiting helpers are given io to drive.
class FakeAppServerTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole test process, so TearDown has to remove it again or it would
  // reach later tests.
  void SetUp() override {
    ::setenv("ZQV_CODEX_APP_SERVER", fixture("fake-app-server.py").c_str(), 1);
    config->env.working_folder = dir.path() / "work" / "space";
    // Replaces the whole list, so set_var() can only add to it afterwards. FAKE_LOG names the file
    // whose first line tests read back as the fake's start record.
    config->env.vars = {{"FAKE_LOG", (dir.path() / "fake.log").string()}, {"ZQV_LOCAL_API_KEY", "k"}};
  }
  void TearDown() override { ::unsetenv("ZQV_CODEX_APP_SERVER"); }

  // Call before the process is launched: a running process keeps the environment it was started
  // with. The entry is appended, and an earlier one of the same name is not replaced.
  void set_var(std::string name, std::string value) {
    config->env.vars.emplace_back(std::move(name), std::move(value));
  }

  // Must come before attach(), which dereferences link unchecked. A second call would destroy the
  // previous handle and leave references to it dangling.
  LinkHandle& start_link() {
    link.emplace(start_hub_link(io.get_executor(), launcher, kInfo));
    return *link;
  }

  // A failed attach is recorded with EXPECT, since ASSERT can't be used in a function that returns
  // a value; the receiver is returned even then. The std::move on return is needed because a
  // structured binding is not moved implicitly.
  async::Receiver<ClientMessage> attach(ClientId client) {
    auto [sender, receiver] = async::make_channel<ClientMessage>();
    auto attached = async::block_on(io, link->attach(client, std::move(sender)));
    EXPECT_TRUE(attached) << attached.error().full_text();
    return std::move(receiver);
  }

  // Waits for the launched process's end report.
  AppServerExit wait_exit(LaunchedAppServer& launched) {
    auto exit = async::block_on(io, async::with_timeout(launched.exit.receive(), 20s));
    EXPECT_TRUE(exit && *exit) << "no exit report";
    // Both the timed wait and the report inside it can be empty, so both are checked before the
    // double dereference. Otherwise a default AppServerExit lets the test go on after the recorded
    // failure.
    return exit && *exit ? std::move(**exit) : AppServerExit{};
  }

  // Declaration order matters: the launcher's initializer uses io and config, and destruction runs
  // backwards, so link and launcher go before io, and the folder goes last.
  TempDir dir;
  boost::asio::io_context io;
  std::shared_ptr<TestConfig> config = std::make_shared<TestConfig>();
  std::shared_ptr<CodexLauncher> launcher = std::make_shared<CodexLauncher>(
      io.get_executor(), [] { return agent_places(std::nullopt, std::nullopt); }, config);
  std::optional<LinkHandle> link;
};

TEST_F(FakeAppServerTest, ProgramMustBeAnExistingFile) {
  ::setenv("ZQV_CODEX_APP_SERVER", "", 1);
  // A variable set to nothing still counts as set: the launch fails naming it, and the empty path
  // leaves two spaces in the message.
  auto empty = launcher->launch();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "codex-app-server not found at  (named by ZQV_CODEX_APP_SERVER)");

  ::setenv("ZQV_CODEX_APP_SERVER", dir.path().c_str(), 1);
  // The folder exists, so a check for mere existence would let it through.
  auto folder = launcher->launch();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().find_problem()->code, "agentVariableMissing");
}

TEST_F(FakeAppServerTest, CodexOnThePathIsStartedAsItsAppServer) {
  ::unsetenv("ZQV_CODEX_APP_SERVER");
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_symlink(fixture("fake-app-server.py"), dir.path() / "bin" / "codex");
  CodexLauncher on_path(
      io.get_executor(),
      [&] {
        return AgentPlaces{{}, {}, {}, (dir.path() / "bin").string()};
      },
      config);
  auto launched = on_path.launch();
  ASSERT_TRUE(launched) << launched.error().full_text();
  const fs::path log = dir.path() / "fake.log";
  // Waits for the line break, not just for the file, so that the start record is complete before
  // the process is stopped and the record parsed.
  ASSERT_TRUE(eventually(
      io, [&] { return read_file(log).find('\n') != std::string::npos; }, 20s));
  std::move(launched->stop).send();
  wait_exit(*launched);
  auto started = json::parse(read_file(log).substr(0, read_file(log).find('\n')));
  ASSERT_TRUE(started);
  // The script's own path is the first entry, so one argument makes two. Started through the
  // variable, the same fake reports one.
  EXPECT_EQ((*started)["argv"].size(), 2u);
  EXPECT_EQ((*started)["argv"][1], "app-server");
}

TEST_F(FakeAppServerTest, StartsWithoutArgumentsInTheWorkingFolderWithTheAgentsEnvironment) {
  start_link();
  auto client = attach(kSchedulerClient);
  // The params hold only threadId, so a cwd in the fake's reply must have been added on the way.
  hub_line_send(*link, kSchedulerClient, R"({"id":"x","method":"thread/resume","params":{"threadId":"T"}})");
  auto reply = await_message(io, client, line_where("id", "x"), 20s);
  ASSERT_TRUE(reply);
  // The resumed thread was given the working folder.
  EXPECT_EQ(json_of(*reply)["result"]["params"]["cwd"], config->env.working_folder.string());

  auto started =
      json::parse(read_file(dir.path() / "fake.log").substr(0, read_file(dir.path() / "fake.log").find('\n'))).value();
  EXPECT_EQ(started["argv"].size(), 1u);
  EXPECT_EQ(started["cwd"], config->env.working_folder.string());
  EXPECT_EQ(started["env"]["ZQV_LOCAL_API_KEY"], "k");
  EXPECT_EQ(launcher->workspace_dir(), config->env.working_folder.string());
}

TEST_F(FakeAppServerTest, RefusedHandshakeIsEveryRequestsAnswer) {
  set_var("FAKE_HANDSHAKE", "refuse");
  start_link();
  auto client = attach(kRelayClient);
  hub_line_send(*link, kRelayClient, R"({"id":1,"method":"thread/list"})");
  auto reply = await_message(io, client, line_where("id", 1), 20s);
  ASSERT_TRUE(reply);
  // Compared as raw text, which also pins the key order and the id coming back as the number 1.
  EXPECT_EQ(std::get<ClientLine>(*reply).text, R"({"error":{"code":-32600,"message":"not today"},"id":1})");
}

TEST_F(FakeAppServerTest, ExitCodeAndTheLastStderrBytesReachTheClients) {
  set_var("FAKE_STDERR", "10000");  // 5000 "é" then "END": the 4 KiB cut falls inside a character
  start_link();
  auto client = attach(kRelayClient);
  ::testing::internal::CaptureStderr();
  hub_line_send(*link, kRelayClient, R"({"id":1,"method":"fake/exit","params":{"code":3}})");
  auto stopped = await_message(io, client, is_stopped, 20s);
  // Ends the capture before the ASSERT, whose early return would otherwise leave stderr
  // redirected.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped);
  const auto& [tail, code] = std::get<ClientStopped>(*stopped);
  EXPECT_EQ(code, 3);
  // U+FFFD for the half character, then whole ones; compared without
  // printing 4 KiB on failure.
  std::string expected = "\xEF\xBF\xBD";
  // 4096 bytes less 3 for "END" leave 4093. At 2 bytes each that is 2046 whole characters and 1
  // byte over, the second half of a cut one. Its replacement takes 3 bytes, so the expected tail
  // is 4098 bytes long.
  for (int i = 0; i < 2046; ++i) expected += "é";
  expected += "END";
  EXPECT_TRUE(tail == expected) << "tail of " << tail.size() << " bytes";
  EXPECT_NE(log.find("END[codex] app-server process"), std::string::npos)
      << "stderr is echoed as is, without a line break";
  EXPECT_NE(log.find("ended on its own: exit code 3"), std::string::npos);
}

TEST_F(FakeAppServerTest, AProcessThatIgnoresTheStopIsKilled) {
  set_var("FAKE_IGNORE_TERM", "1");
  start_link();
  auto client = attach(kRelayClient);
  ::testing::internal::CaptureStderr();
  // The changed generation makes the next attach replace the running process. The first attach
  // came before the capture, so the log holds only the relaunch.
  config->generation = 1;
  auto again = attach(kRelayClient);  // relaunch for new settings
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("(asked to)"));
  EXPECT_THAT(log, HasSubstr("stopped: None"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("was still there")));
  EXPECT_THAT(log, HasSubstr("[codex-link] app-server #2 launched"));
}

// The stop handle is moved into a scope and destroyed there without send(), and that alone must
// end the process. The log tells this apart from a requested stop, which reads "(asked to)".
TEST_F(FakeAppServerTest, LettingGoOfALaunchEndsTheProcess) {
  auto launched = launcher->launch();
  ASSERT_TRUE(launched) << launched.error().full_text();
  ::testing::internal::CaptureStderr();
  { auto stop = std::move(launched->stop); }
  AppServerExit exit = wait_exit(*launched);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("(its link let go of it)"));
  EXPECT_EQ(exit.code, std::nullopt) << "ended by a signal";
}

// A grandchild that left the app-server's session keeps its stderr open
// past its end: the exit is reported without the tail rather than late.
TEST_F(FakeAppServerTest, AStderrHeldOpenByAGrandchildGivesAnEmptyTail) {
  auto launched = launcher->launch();
  ASSERT_TRUE(launched) << launched.error().full_text();
  // Written straight to the process's input with no link in between, so the line break that ends
  // the message has to be supplied here.
  launched->input->write(R"({"id":1,"method":"fake/exit","params":{"code":0,"stderr":"bye","grandchild":"away"}})"
                         "\n");
  ::testing::internal::CaptureStderr();
  AppServerExit exit = wait_exit(*launched);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(exit.code, 0);
  // "bye" was written, but the tail is given up as a whole while the exit code still arrives.
  EXPECT_EQ(exit.stderr_tail, "");
}

// What the app-server leaves in its session (a tool server still starting)
// ends with it, and with it its hold on stderr.
TEST_F(FakeAppServerTest, AGrandchildLeftInTheAppServersSessionEndsWithIt) {
  auto launched = launcher->launch();
  ASSERT_TRUE(launched) << launched.error().full_text();
  // Differs from the "away" case only in the grandchild value: true keeps it in the session. Were
  // it to survive and hold stderr open, the tail would be empty here too.
  launched->input->write(R"({"id":1,"method":"fake/exit","params":{"code":0,"stderr":"bye","grandchild":true}})"
                         "\n");
  ::testing::internal::CaptureStderr();
  AppServerExit exit = wait_exit(*launched);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.stderr_tail, "bye");
}

TEST_F(FakeAppServerTest, OutputThatIsNotUtf8EndsTheOutput) {
  start_link();
  auto client = attach(kRelayClient);
  ::testing::internal::CaptureStderr();
  hub_line_send(*link, kRelayClient, R"({"id":1,"method":"fake/invalidUtf8"})");
  auto before = await_message(io, client, line_where("method", "fake/before"), 20s);
  // Accepts either message, so a line that got through after the broken one ends the wait and
  // fails the check below instead of being passed over.
  auto stopped = await_message(
      io, client, [](const ClientMessage& m) { return is_stopped(m) || line_where("method", "fake/after")(m); }, 20s);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(before);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(is_stopped(*stopped)) << "no line after the broken one";
}

TEST_F(FakeAppServerTest, OnlyTheFirstAnswerReachesTheAppServer) {
  start_link();
  auto relay = attach(kRelayClient);
  auto scheduler = attach(kSchedulerClient);
  // One client's request makes the fake ask for approval, and the question "s1" must reach both
  // clients before either answers.
  hub_line_send(*link, kSchedulerClient, R"({"id":1,"method":"fake/approval"})");
  auto asked_relay = await_message(io, relay, line_where("id", "s1"), 20s);
  auto asked_scheduler = await_message(io, scheduler, line_where("id", "s1"), 20s);
  ASSERT_TRUE(asked_relay && asked_scheduler);

  // The two decisions differ, so the one the fake reports back shows whose answer it received.
  hub_line_send(*link, kRelayClient, R"({"id":"s1","result":{"decision":"accept"}})");
  hub_line_send(*link, kSchedulerClient, R"({"id":"s1","result":{"decision":"decline"}})");
  hub_line_send(*link, kSchedulerClient, R"({"id":2,"method":"thread/list"})");
  auto answered = await_message(io, scheduler, line_where("method", "fake/answered"), 20s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(json_of(*answered)["params"]["result"]["decision"], "accept");
  // The fake answers thread/list after reading both answers: a second
  // "fake/answered" would come before this reply.
  auto next = await_message(
      io, scheduler,
      [](const ClientMessage& m) { return line_where("method", "fake/answered")(m) || line_where("id", 2)(m); }, 20s);
  ASSERT_TRUE(next);
  EXPECT_TRUE(line_where("id", 2)(*next));
}

}  // namespace
}  // namespace zqv::hub::integration
