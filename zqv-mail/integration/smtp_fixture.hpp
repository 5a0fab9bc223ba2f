#pragma once
// aiosmtpd on a free loopback port, run by Debian's python3 from
// scripts/fixtures/smtp-server.py with a Dovecot fixture's certificate.
// Accepted messages land in files; the server ends with its input.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "zqv-mail/integration/dovecot_fixture.hpp"

extern char** environ;

namespace zqv::mail::testing {

// One aiosmtpd on a free port, with the certificate of a Dovecot fixture.
class SmtpServer {
 public:
  SmtpServer(const Dovecot& certificates, bool starttls, const std::string& mechanisms) {
    port_ = free_loopback_port();
    out_ = certificates.dir() / ("smtp-" + std::to_string(port_));
    std::filesystem::create_directories(out_);
    std::vector<std::string> args = {"/usr/bin/python3",
                                     std::string(ZQV_SOURCE_ROOT) + "/scripts/fixtures/smtp-server.py",
                                     "--port",
                                     std::to_string(port_),
                                     "--cert",
                                     (certificates.dir() / "leaf.crt").string(),
                                     "--key",
                                     (certificates.dir() / "leaf.key").string(),
                                     "--out",
                                     out_.string(),
                                     "--mechanisms",
                                     mechanisms,
                                     "--password",
                                     kAnnPassword,
                                     "--token",
                                     kAccessToken};
    if (starttls) args.push_back("--starttls");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input_ = fds[1];
    for (int i = 0; i < 400 && pid_ > 0 && !(ready_ = loopback_port_open(port_)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~SmtpServer() {
    if (input_ >= 0) ::close(input_);  // the server ends with its input
    if (pid_ > 0) {
      for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (::kill(pid_, 0) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
  }
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  std::string message(int n) const {
    std::ifstream in(out_ / ("message-" + std::to_string(n) + ".eml"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // How many messages the server has taken.
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(out_)) n += e.path().extension() == ".eml";
    return n;
  }
  std::string envelope(int n) const {
    std::ifstream in(out_ / ("message-" + std::to_string(n) + ".json"));
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::uint16_t port_ = 0;
  std::filesystem::path out_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool ready_ = false;
};

}  // namespace zqv::mail::testing
