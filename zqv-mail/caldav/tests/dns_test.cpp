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

#include "zqv-core/testing/loopback.hpp"
#include "zqv-core/testing/serving_child.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/caldav/dns.hpp"

extern char** environ;

namespace zqv::mail::caldav {
namespace {

// Starts dnsmasq serving the test's records on `port`, writing its pid to
// `pid_file` once it has bound the port (UDP and TCP both); its pid then, or
// -1 when it exits first because the port was taken.
pid_t spawn_dnsmasq(const char* dnsmasq, std::uint16_t port, const std::filesystem::path& pid_file) {
  std::vector<std::string> args{dnsmasq,
                                "--keep-in-foreground",
                                "--no-resolv",
                                "--no-hosts",
                                "--bind-interfaces",
                                "--listen-address=127.0.0.1",
                                "--port=" + std::to_string(port),
                                "--user=",
                                "--pid-file=" + pid_file.string(),
                                "--local=/test/",
                                "--srv-host=_caldavs._tcp.example.test,cal.example.test,8443,1,5",
                                "--srv-host=_caldavs._tcp.example.test,elsewhere.invalid,443,0,5",
                                "--txt-record=_caldavs._tcp.example.test,path=/dav/"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, dnsmasq, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  // Not the port answering: another test's server may be what answers.
  const auto bound = [&] { return std::filesystem::exists(pid_file); };
  return zqv::test::wait_until_serving(pid, bound) ? pid : -1;
}

TEST(CaresResolver, ReadsSrvAndTxtFromDnsmasq) {
  const char* dnsmasq = "/usr/sbin/dnsmasq";
  if (!std::filesystem::exists(dnsmasq)) GTEST_SKIP() << "dnsmasq-base is not installed";
  const zqv::test::TempDir dir;
  pid_t pid = -1;
  const std::uint16_t port = zqv::test::start_on_free_port(
      [&](std::uint16_t picked) { return (pid = spawn_dnsmasq(dnsmasq, picked, dir / "dnsmasq.pid")) > 0; },
      SOCK_DGRAM);
  ASSERT_NE(port, 0) << "dnsmasq didn't start on any of five ports";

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
