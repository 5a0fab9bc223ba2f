// The test support that gives servers loopback ports: a server that loses
// its port before it binds is started again elsewhere, and a refusing port
// stays ours.
#include <gtest/gtest.h>
#include <spawn.h>

#include <set>
#include <string>
#include <vector>

#include "zqv-core/testing/loopback.hpp"
#include "zqv-core/testing/serving_child.hpp"

extern char** environ;

namespace zqv::test {
namespace {

// A server that binds the port it is told, as a child would, after a rival
// took the first one offered.
TEST(StartOnFreePorts, AServerWhosePortWasTakenStartsOnAnother) {
  std::vector<std::uint16_t> offered;
  int server = -1;
  const std::uint16_t port = start_on_free_port([&](std::uint16_t picked) {
    offered.push_back(picked);
    const int rival = offered.size() == 1 ? loopback_listener(picked) : -1;
    server = bound_loopback_socket(SOCK_STREAM, picked);
    if (rival >= 0) ::close(rival);
    return server >= 0;
  });
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(port, offered[1]);
  EXPECT_EQ(bound_port(server), port);
  ::close(server);

  int tries = 0;
  EXPECT_TRUE(start_on_free_ports(2, [&](const std::vector<std::uint16_t>&) { return ++tries, false; }).empty());
  EXPECT_EQ(tries, 5);
}

TEST(FreeLoopbackPorts, AreAllDifferent) {
  const auto ports = free_loopback_ports(8);
  EXPECT_EQ(std::set<std::uint16_t>(ports.begin(), ports.end()).size(), 8u);
}

TEST(RefusingPort, RefusesAndCantBeTaken) {
  const RefusingPort nobody;
  EXPECT_FALSE(loopback_port_open(nobody.port()));
  EXPECT_EQ(bound_loopback_socket(SOCK_STREAM, nobody.port()), -1);
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

TEST(WaitUntilServing, AChildThatEndsFirstIsReportedAndReaped) {
  const pid_t ended = spawn({"false"});
  EXPECT_FALSE(wait_until_serving(ended, [] { return false; }));
  EXPECT_EQ(::waitpid(ended, nullptr, WNOHANG), -1);  // already reaped

  const pid_t running = spawn({"sleep", "30"});
  EXPECT_TRUE(wait_until_serving(running, [] { return true; }));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

}  // namespace
}  // namespace zqv::test
