// The libsecret store against session buses that misbehave. Each case runs in
// a fresh child process (threadsafe death-test style) because GLib keeps one
// session bus per process and reads its address from the environment once.

#include "zqv-core/secrets/libsecret_store.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace zqv::secrets {
namespace {

using Clock = std::chrono::steady_clock;

// Points the session bus at `address` and asks the store once; the child
// exits 0 when the answer is an error containing `expected` that came in
// under `within`.
[[noreturn]] void expect_failure(const std::string& address, std::chrono::milliseconds limit,
                                 const std::string& expected, std::chrono::milliseconds within) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::unsetenv("DISPLAY");
  LibsecretStore store({.timeout = limit});
  auto start = Clock::now();
  auto r = store.get("web.tavily.key");
  auto took = Clock::now() - start;
  bool good = !r && r.error().message().find(expected) != std::string::npos && took < within;
  std::fprintf(stderr, "answer: %s\n", r ? "a value" : r.error().message().c_str());
  std::_Exit(good ? 0 : 1);
}

class LibsecretStoreBus : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LibsecretStoreBus, SilentBusIsReportedUnavailableInTime) {
  EXPECT_EXIT(
      {
        // A socket that accepts connections and never says a word; an
        // abstract one, so nothing is left on disk.
        std::string name = "zqv-silent-bus-" + std::to_string(::getpid());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 8) != 0) std::_Exit(2);
        expect_failure("unix:abstract=" + name, std::chrono::milliseconds(300), "credential store unavailable",
                       std::chrono::seconds(5));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LibsecretStoreBus, MissingBusFailsFastWithTheStoresMessage) {
  EXPECT_EXIT(expect_failure("unix:path=/nonexistent/zqv-bus", std::chrono::seconds(20),
                             "the credential store failed: ", std::chrono::seconds(5)),
              ::testing::ExitedWithCode(0), "");
}

TEST(LibsecretStore, RefusesNamesThatArentText) {
  LibsecretStore store;
  EXPECT_FALSE(store.get(std::string_view("a\0b", 3)));
  EXPECT_FALSE(store.set("bad \xFF name", "x"));
  EXPECT_FALSE(store.remove(std::string_view("\0", 1)));
}

}  // namespace
}  // namespace zqv::secrets
