#pragma once
// nginx serving one folder on a free 127.0.0.1 port, with a configuration of
// its own in a temporary folder (never the system's service). Its access
// log records the Range header of every request. `server_config` adds
// directives inside the server block (locations, gzip...). For tests and
// benchmarks.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zqv-core/testing/loopback.hpp"

extern char** environ;

namespace zqv::test {

class LoopbackNginx {
 public:
  // `rate_limit`: bytes per second per connection, 0 for none.
  LoopbackNginx(std::filesystem::path root, std::filesystem::path work, std::uint64_t rate_limit = 0,
                const std::string& server_config = {})
      : root_(std::move(root)), work_(std::move(work)) {
    std::filesystem::create_directories(work_ / "logs");
    port_ = free_loopback_port();
    std::ofstream(work_ / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << (work_ / "nginx.pid").string() << ";\n"
        << "error_log " << (work_ / "logs/error.log").string() << ";\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  log_format ranges '$status $http_range';\n"
        << "  access_log " << (work_ / "logs/access.log").string() << " ranges;\n"
        << "  client_body_temp_path " << work_.string() << ";\n"
        << "  sendfile on;\n"
        // A small send buffer keeps the kernel from absorbing a rate-limited
        // answer in one burst.
        << "  server {\n    listen 127.0.0.1:" << port_ << (rate_limit ? " sndbuf=65536" : "") << ";\n"
        << "    root " << root_.string() << ";\n"
        << (rate_limit ? "    limit_rate " + std::to_string(rate_limit) + ";\n" : "") << server_config << "  }\n}\n";
    const std::string conf = (work_ / "nginx.conf").string();
    const std::string prefix = work_.string() + "/";
    std::vector<std::string> args = {"nginx", "-p", prefix, "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ready_ = pid_ > 0 && wait_listening();
  }
  ~LoopbackNginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LoopbackNginx(const LoopbackNginx&) = delete;
  LoopbackNginx& operator=(const LoopbackNginx&) = delete;

  bool ready() const { return ready_; }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  // The Range headers of the requests logged so far ("-" for none).
  std::vector<std::string> ranges() const {
    std::ifstream in(work_ / "logs/access.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

 private:
  bool wait_listening() const {
    for (int i = 0; i < 200; ++i) {
      if (loopback_port_open(port_)) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  std::filesystem::path root_;
  std::filesystem::path work_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace zqv::test
