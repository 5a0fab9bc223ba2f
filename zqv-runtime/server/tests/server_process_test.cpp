// llama-server for real: the fake one of scripts/fixtures, on loopback.

#include "zqv-runtime/server/server_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/testing/loopback.hpp"
#include "zqv-runtime/server/launch_args.hpp"

namespace zqv::runtime::server {
namespace {

using namespace std::chrono_literals;
const std::filesystem::path kFakeServer = std::filesystem::path(ZQV_FIXTURES_DIR) / "fake-llama-server";

// With 1000 lines pushed and 400 kept, the oldest left is 1000 - 400 + 1 = 601; the last 20
// likewise begin at 981.
TEST(OutputLines, KeepsTheLast400InOrder) {
  OutputLines lines;
  for (int i = 1; i <= 1000; ++i) lines.push("line " + std::to_string(i));
  const auto last = lines.recent(20);
  ASSERT_EQ(last.size(), 20u);
  EXPECT_EQ(last.front(), "line 981");
  EXPECT_EQ(last.back(), "line 1000");
  EXPECT_EQ(lines.recent(1000).size(), 400u);
  EXPECT_EQ(lines.recent(1000).front(), "line 601");

  OutputLines few;
  for (int i = 1; i <= 5; ++i) few.push(std::to_string(i));
  // Asking for more lines than are held gives those there are, and the joined text has no line
  // feed at its end.
  EXPECT_EQ(join_lines(few.recent(12)), "1\n2\n3\n4\n5");
}

TEST(ExitStatusText, WritesTheCodeOrTheSignal) {
  EXPECT_EQ(exit_status_text({.code = 3}), "exit code: 3");
  // As an int this value is negative; it is expected in unsigned hexadecimal, while a small code
  // such as 3 stays decimal.
  EXPECT_EQ(exit_status_text({.code = static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text({.signal = 9}), "signal 9 (SIGKILL)");
}

// Without a projector or without props there is no vision. With both, only an explicit false turns
// it off: a missing "modalities" or a value of the wrong type leaves it on.
TEST(PropsVision, FollowsTheProjectorAndModalities) {
  const json::Value none = json::Value::object();
  const json::Value no = json::parse(R"({"modalities":{"vision":false}})").value();
  const json::Value odd = json::parse(R"({"modalities":{"vision":"yes"}})").value();
  EXPECT_FALSE(props_vision(false, &none));
  EXPECT_FALSE(props_vision(true, nullptr));
  EXPECT_TRUE(props_vision(true, &none));
  EXPECT_FALSE(props_vision(true, &no));
  EXPECT_TRUE(props_vision(true, &odd));
}

// Starts the fake server and drives its tasks, all on one io_context. The child's work is bound to
// that context's executor, so it advances only while run() or lost_its_port() is running the
// context.
class FakeServer : public ::testing::Test {
 protected:
  template <class T>
  T run(async::Task<T> task) {
    return async::block_on(io_, std::move(task));
  }

  // The server binds the port it is given, which another test may take
  // first: it then ends saying so, and is started again on another port.
  Result<ServerProcess> spawn(const EnvPairs& env, const std::filesystem::path& program = kFakeServer,
                              const std::vector<std::string>& more_args = {}) {
    // Filled from inside the callback; each new attempt replaces the one before, and the last one
    // is returned.
    std::optional<Result<ServerProcess>> spawned;
    test::start_on_free_port([&](std::uint16_t port) {
      std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(port)};
      args.insert(args.end(), more_args.begin(), more_args.end());
      spawned.emplace(spawn_llama_server(io_.get_executor(), program, std::move(args), env, "secret-key", port));
      // True ends the attempts. A program that couldn't be started counts as an end too, so its
      // error reaches the test instead of being tried again on other ports.
      return !*spawned || !lost_its_port(**spawned);
    });
    return std::move(*spawned);
  }

  // Whether the server ended for want of its port: it says when it listens,
  // and otherwise ends (or keeps loading) with its reason in its output.
  bool lost_its_port(ServerProcess& server) {
    const auto listening = [&] {
      const auto lines = server.output->recent(20);
      return std::any_of(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find("server is listening") != std::string::npos; });
    };
    // Polls in steps of 20 ms for up to 30 s, until the server listens or has ended.
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      // A context that ran out of work stays stopped, and run_for would then return at once
      // without reading any output.
      io_.restart();
      io_.run_for(20ms);
      if (listening()) return false;
      auto ended = server.child.try_wait();
      // Still running, so look again. A failed try_wait isn't taken as running: it goes on to the
      // check of the output.
      if (ended && !*ended) continue;
      // Its last lines may still be on their way.
      io_.restart();
      io_.run_for(200ms);
      // Ended for another reason, which may be just what the test wants; the server is handed over
      // as it is.
      if (!mentions_port_conflict(server.output->recent(20))) return false;
      // The child is cleaned up here because the next attempt overwrites its ServerProcess.
      run(stop_server_process(std::move(server)));
      return true;
    }
    // Neither listening nor ended after 30 s: not a port problem, so the test gets the server as
    // it stands.
    return false;
  }

  // Belongs to the fixture and so outlives the ServerProcess locals of a test body, which are
  // bound to its executor.
  boost::asio::io_context io_;
  http::Client client_ = http::Client::create().value();
};

TEST_F(FakeServer, WaitsThroughLoadingAndReadsPropsWithTheKey) {
  // The health check has to keep asking while the server still answers that it is loading.
  auto server = spawn({{"FAKE_LLAMA_HEALTH_503", "3"}});
  ASSERT_TRUE(server) << server.error().full_text();
  auto healthy = run(wait_for_health(*server, 30s, client_));
  ASSERT_TRUE(healthy) << healthy.error().full_text();
  auto props = run(read_props(client_, *server));
  ASSERT_TRUE(props) << props.error().full_text();
  EXPECT_TRUE(props->contains("modalities"));

  // Takes over the same running child, output and port under a different key, so the failing read
  // can only be due to the key. From here on wrong_key owns the child and is the one to stop.
  ServerProcess wrong_key{std::move(server->child), "another", server->output, server->port};
  EXPECT_FALSE(run(read_props(client_, wrong_key)));
  run(stop_server_process(std::move(wrong_key)));
}

TEST_F(FakeServer, AServerThatExitsIsReportedWithItsCodeAndLastLines) {
  auto server = spawn({{"FAKE_LLAMA_EXIT_AFTER", "0"}, {"FAKE_LLAMA_EXIT", "7"}, {"FAKE_LLAMA_LINES", "30"}});
  ASSERT_TRUE(server);
  const auto started = std::chrono::steady_clock::now();
  // The limit is far above the 20 s allowed below, so passing shows that the exit itself ends the
  // wait.
  auto healthy = run(wait_for_health(*server, 900s, client_));
  ASSERT_FALSE(healthy);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  const Problem problem = Problem::from_error(healthy.error());
  EXPECT_EQ(problem.code, "serverExited");
  EXPECT_EQ(problem.params.at("status"), "7");
  const std::string detail = problem.detail.value_or("");
  // Eleven line feeds join twelve lines: the detail holds the tail of the output, not all of it.
  EXPECT_EQ(std::count(detail.begin(), detail.end(), '\n'), 11);
  EXPECT_NE(detail.find("giving up"), std::string::npos);
  run(stop_server_process(std::move(*server)));  // already ended: returns at once
}

TEST_F(FakeServer, AnOlderBuildThatRefusesAnArgumentIsNamedAsTooOld) {
  auto server = spawn({{"FAKE_LLAMA_UNKNOWN_ARGS", "--kv-unified-per-slot"}}, kFakeServer,
                      {"--kv-unified", "--kv-unified-per-slot", "4096"});
  ASSERT_TRUE(server);
  ::testing::internal::CaptureStderr();
  auto healthy = run(wait_for_health(*server, 900s, client_));
  // Taken before the first assertion, so that the capture is over even when ASSERT_FALSE leaves
  // the test.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(healthy);
  const Problem problem = Problem::from_error(healthy.error());
  EXPECT_EQ(problem.code, "runtimeTooOld");
  EXPECT_EQ(problem.params.at("argument"), "--kv-unified-per-slot");
  EXPECT_EQ(problem.params.at("build"), "b11073");
  // The detail is the refusing line alone, without the rest of the output.
  EXPECT_EQ(problem.detail, "error: invalid argument: --kv-unified-per-slot");
  // Compared whole: the early exit is logged once, with status and reason on a single line.
  EXPECT_EQ(log,
            "[runtime] llama-server exited before it was ready (exit code: 1): "
            "error: invalid argument: --kv-unified-per-slot\n");
  run(stop_server_process(std::move(*server)));
}

TEST(RefusedArgument, IsTakenFromTheLastInvalidArgumentLine) {
  EXPECT_EQ(refused_argument({"build: 10309", "error: invalid argument: --kv-unified-per-slot"}),
            "--kv-unified-per-slot");
  // The last matching line wins, and from it only the first word: spaces before "--b" and the "x"
  // after it are dropped.
  EXPECT_EQ(refused_argument({"error: invalid argument: -a", "error: invalid argument:  --b  x"}), "--b");
  // A matching line with nothing after the colon names no argument.
  EXPECT_EQ(refused_argument({"error: invalid argument: ", "model failed to load"}), std::nullopt);
  EXPECT_EQ(refused_argument({}), std::nullopt);
}

TEST_F(FakeServer, NoAnswerWithinTheLimitIsATimeout) {
  // More 503 answers than can be used up in a second, so the limit ends the wait while the server
  // is still alive.
  auto server = spawn({{"FAKE_LLAMA_HEALTH_503", "1000000"}});
  ASSERT_TRUE(server);
  auto healthy = run(wait_for_health(*server, 1s, client_));
  ASSERT_FALSE(healthy);
  const Problem problem = Problem::from_error(healthy.error());
  EXPECT_EQ(problem.code, "serverTimeout");
  // The limit is reported in seconds and as a number, unlike the exit status, which is text.
  EXPECT_EQ(problem.params.at("seconds"), 1);
  run(stop_server_process(std::move(*server)));
}

TEST_F(FakeServer, AMissingProgramIsRuntimeMissing) {
  // The start itself fails, so spawn returns the error from its first attempt.
  auto server = spawn({}, kFakeServer.parent_path() / "no-such-llama-server");
  ASSERT_FALSE(server);
  const Problem problem = Problem::from_error(server.error());
  EXPECT_EQ(problem.code, "runtimeMissing");
  EXPECT_NE(problem.params.at("path").get<std::string>().find("no-such-llama-server"), std::string::npos);
}

TEST(PortConflict, IsSeenInBindOrInUseLines) {
  // Either wording is enough, and the line may stand anywhere among those given.
  EXPECT_TRUE(mentions_port_conflict({"x", "couldn't bind HTTP server socket"}));
  EXPECT_TRUE(mentions_port_conflict({"address already in use"}));
  EXPECT_FALSE(mentions_port_conflict({"model failed to load"}));
}

}  // namespace
}  // namespace zqv::runtime::server
