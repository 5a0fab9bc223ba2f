#pragma once
// nginx on a free 127.0.0.1 port with a configuration of its own in a work
// folder (never the system's service): the caller gives the server block's
// inner lines (`{port}` in them stands for the port), options of its listen
// line, and lines of the http block. For tests and benchmarks.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zqv-core/testing/loopback.hpp"
#include "zqv-core/testing/serving_child.hpp"

extern char** environ;

namespace zqv::test {

class Nginx {
 public:
  Nginx(const std::filesystem::path& work, const std::string& server_lines, const std::string& listen_options = "",
        const std::string& http_lines = "  access_log off;\n") {
    std::filesystem::create_directories(work / "logs");
    std::filesystem::create_directories(work / "body");
    port_ = start_on_free_port(
        [&](std::uint16_t port) { return start(work, port, server_lines, listen_options, http_lines); });
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool ready() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  // Runs nginx on `port`; false when it ends without serving there.
  bool start(const std::filesystem::path& work, std::uint16_t port, std::string server_lines,
             const std::string& listen_options, const std::string& http_lines) {
    for (std::size_t at; (at = server_lines.find("{port}")) != std::string::npos;)
      server_lines.replace(at, 6, std::to_string(port));
    const auto pid_file = work / "nginx.pid";
    std::filesystem::remove(pid_file);
    // Started by root, the workers would run as nobody, who can't read the
    // test's private folders.
    std::ofstream(work / "nginx.conf") << (::geteuid() == 0 ? "user root;\n" : "")
                                       << "daemon off;\nworker_processes 1;\npid " << pid_file.string()
                                       << ";\nerror_log " << (work / "logs/error.log").string() << ";\n"
                                       << "events { worker_connections 256; }\nhttp {\n"
                                       << http_lines << "  client_body_temp_path " << (work / "body").string() << ";\n"
                                       << "  server {\n    listen 127.0.0.1:" << port << " " << listen_options << ";\n"
                                       << server_lines << "\n  }\n}\n";
    std::vector<std::string> args = {"nginx", "-p", work.string() + "/", "-c", (work / "nginx.conf").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // nginx writes its pid file once its listening socket is bound; a port
    // that answers before that is someone else's (nginx then gives up after
    // a few seconds of trying to bind).
    const bool serving = wait_until_serving(
        pid_, [&] { return std::filesystem::exists(pid_file) && loopback_port_open(port); }, std::chrono::seconds(10));
    if (!serving) pid_ = -1;
    return serving;
  }

  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zqv::test
