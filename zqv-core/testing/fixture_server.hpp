#pragma once
// A fixture server of scripts/fixtures run by python3 for one test: it is
// handed a port file first, writes the port it listens on there, and is
// stopped when the test is done.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "zqv-core/testing/temp_dir.hpp"

extern char** environ;

namespace zqv::test {

class FixtureServer {
 public:
  FixtureServer(const std::filesystem::path& script, const std::filesystem::path& work, std::vector<std::string> args) {
    const std::string port_file = (work / (script.stem().string() + ".port")).string();
    // Debian's python3 by full path when it is there: a version manager's
    // shim on PATH can take seconds to start under load.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> all = {python, script.string(), port_file};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Python can take seconds to start on a busy machine.
    for (int i = 0; i < 1200 && pid_ > 0 && port_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      port_ = get(port_file);
    }
  }
  ~FixtureServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  bool ready() const { return !port_.empty(); }
  std::string origin() const { return "http://127.0.0.1:" + port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace zqv::test
