#pragma once
// A Python fixture server of scripts/fixtures run for one test: started with
// Debian's python3, up once its port file names a port that takes
// connections, stopped (SIGTERM, then SIGKILL after 5 s) when the object goes.

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zqv::mail::testing {

class FixtureProcess {
 public:
  // Runs scripts/fixtures/<script> with `args`; `port_file` is where it
  // writes its port.
  FixtureProcess(const std::string& script, std::vector<std::string> args, const std::filesystem::path& port_file) {
    args.insert(args.begin(), {"/usr/bin/python3", std::string(ZQV_SOURCE_ROOT) + "/scripts/fixtures/" + script});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 300 && pid_ > 0 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(port_file);
      int port = 0;
      if (in >> port && connects(port)) port_ = port;
    }
  }
  // A server still serving a kept connection may wait on it after SIGTERM:
  // it gets a few seconds, then SIGKILL, so a test never hangs on its end.
  ~FixtureProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  int port() const { return port_; }

 private:
  static bool connects(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zqv::mail::testing
