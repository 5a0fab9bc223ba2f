#pragma once
// Squid, Debian's, on a free 127.0.0.1 port with the package's default
// configuration (/etc/squid/squid.conf, what a proxy set up as most are
// allows): only its listening port is changed, and its pid file and logs
// go to a folder of the test's own. Never the system's service. For tests
// of requests sent through a proxy.

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zqv-core/testing/loopback.hpp"
#include "zqv-core/testing/serving_child.hpp"

extern char** environ;

namespace zqv::test {

inline constexpr const char* kSquidConfig = "/etc/squid/squid.conf";

inline bool squid_installed() {
  return ::access("/usr/sbin/squid", X_OK) == 0 && std::filesystem::exists(kSquidConfig);
}

class Squid {
 public:
  Squid() {
    if (!squid_installed()) return;
    // Started by root, Squid works as the user "proxy", which must write its
    // logs here: a folder of its own rather than inside the test's private one.
    char name[] = "/tmp/zqv-squid-XXXXXX";
    if (!::mkdtemp(name)) return;
    work_ = name;
    if (::geteuid() == 0)
      if (const passwd* proxy = ::getpwnam("proxy")) (void)::chown(name, proxy->pw_uid, proxy->pw_gid);
    port_ = start_on_free_port([&](std::uint16_t port) { return start(port); });
  }
  ~Squid() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!work_.empty()) std::filesystem::remove_all(work_);
  }
  Squid(const Squid&) = delete;
  Squid& operator=(const Squid&) = delete;

  bool ready() const { return port_ != 0; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // One line per request Squid handled (its access log, native format).
  std::string access_log() const {
    std::ifstream in(work_ / "access.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Whether the access log comes to hold `part` within `limit`: Squid writes
  // a request's line once it has done with the transaction, which may be a
  // moment after the client has read the answer.
  bool logs(std::string_view part, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (access_log().find(part) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  // Runs Squid on `port`; false when it ends without serving there.
  bool start(std::uint16_t port) {
    std::ifstream defaults(kSquidConfig);
    std::ostringstream config;
    for (std::string line; std::getline(defaults, line);)
      config << (line.rfind("http_port ", 0) == 0 ? "http_port 127.0.0.1:" + std::to_string(port) : line) << "\n";
    const std::string at = work_.string();
    config << "pid_filename " << at << "/squid.pid\ncache_log " << at << "/cache.log\naccess_log stdio:" << at
           << "/access.log\ncoredump_dir " << at << "\nshutdown_lifetime 1 seconds\n";
    std::ofstream(work_ / "squid.conf") << config.str();
    const auto pid_file = work_ / "squid.pid";
    std::filesystem::remove(pid_file);
    std::vector<std::string> args = {"/usr/sbin/squid", "-N", "-f", (work_ / "squid.conf").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    const bool serving = wait_until_serving(
        pid_, [&] { return std::filesystem::exists(pid_file) && loopback_port_open(port); }, std::chrono::seconds(20));
    if (!serving) pid_ = -1;
    return serving;
  }

  std::filesystem::path work_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zqv::test
