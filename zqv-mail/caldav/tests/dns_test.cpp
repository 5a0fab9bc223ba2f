// SRV and TXT look-ups through c-ares against dnsmasq on a loopback port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "zqv-core/testing/loopback.hpp"
#include "zqv-mail/caldav/dns.hpp"

extern char** environ;

namespace zqv::mail::caldav {
namespace {

// Starts dnsmasq serving the test's records on `port`; its pid once it
// listens, or -1 when it exits first (its port was taken).
pid_t spawn_dnsmasq(const char* dnsmasq, int port) {
  std::vector<std::string> args{dnsmasq,
                                "--keep-in-foreground",
                                "--no-resolv",
                                "--no-hosts",
                                "--bind-interfaces",
                                "--listen-address=127.0.0.1",
                                "--port=" + std::to_string(port),
                                "--user=",
                                "--pid-file=",
                                "--local=/test/",
                                "--srv-host=_caldavs._tcp.example.test,cal.example.test,8443,1,5",
                                "--srv-host=_caldavs._tcp.example.test,elsewhere.invalid,443,0,5",
                                "--txt-record=_caldavs._tcp.example.test,path=/dav/"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, dnsmasq, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
    if (zqv::test::loopback_port_open(static_cast<std::uint16_t>(port))) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(CaresResolver, ReadsSrvAndTxtFromDnsmasq) {
  const char* dnsmasq = "/usr/sbin/dnsmasq";
  if (!std::filesystem::exists(dnsmasq)) GTEST_SKIP() << "dnsmasq-base is not installed";
  // dnsmasq binds the port for UDP and TCP both, and another test may take
  // it between our pick and its bind: it then exits at once, and we try
  // another port.
  pid_t pid = -1;
  int port = 0;
  for (int attempt = 0; attempt < 5 && pid < 0; ++attempt) {
    port = zqv::test::free_loopback_port(SOCK_DGRAM);
    pid = spawn_dnsmasq(dnsmasq, port);
  }
  ASSERT_GT(pid, 0) << "dnsmasq didn't start on any of five ports";

  auto resolver = make_resolver({"127.0.0.1:" + std::to_string(port)}, std::chrono::milliseconds(1000));
  auto srv = resolver->srv("_caldavs._tcp.example.test");
  auto txt = resolver->txt("_caldavs._tcp.example.test");
  auto none = resolver->srv("_caldavs._tcp.nothing.test");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);

  ASSERT_TRUE(srv) << srv.error().full_text();
  ASSERT_EQ(srv->size(), 2u);
  std::sort(srv->begin(), srv->end(), [](const SrvRecord& a, const SrvRecord& b) { return a.priority < b.priority; });
  EXPECT_EQ((*srv)[0].target, "elsewhere.invalid");
  EXPECT_EQ((*srv)[1].target, "cal.example.test");
  EXPECT_EQ((*srv)[1].port, 8443);
  ASSERT_TRUE(txt) << txt.error().full_text();
  EXPECT_EQ(*txt, (std::vector<std::string>{"path=/dav/"}));
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace zqv::mail::caldav
