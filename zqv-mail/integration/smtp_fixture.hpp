/*
 * Runs an SMTP server as a child process and lets tests read what it accepted. The constructor
 * spawns it with pipes on its standard input and output, then blocks until it reports its port, so
 * ready() has to be checked before port() is used. Messages come back through numbered files in a
 * directory of their own. The input pipe stays open for the object's whole life, and closing it in
 * the destructor is the signal to stop.
 */
#pragma once
// aiosmtpd on a loopback port it picks itself, run by Debian's python3 from
// scripts/fixtures/smtp-server.py with a Dovecot fixture's certificate.
// Accepted messages land in files; the server ends with its input.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zqv-mail/integration/dovecot_fixture.hpp"

extern char** environ;

namespace zqv::mail::testing {

// One aiosmtpd, with the certificate of a Dovecot fixture.
class SmtpServer {
 public:
  SmtpServer(const Dovecot& certificates, bool starttls, const std::string& mechanisms) {
    // Numbers the output directories, so servers sharing one Dovecot fixture write to smtp-1,
    // smtp-2 and so on.
    static int servers = 0;
    out_ = certificates.dir() / ("smtp-" + std::to_string(++servers));
    std::filesystem::create_directories(out_);
    std::vector<std::string> args = {"/usr/bin/python3",
                                     std::string(ZQV_SOURCE_ROOT) + "/scripts/fixtures/smtp-server.py",
                                     "--port",
                                     "0",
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
    // These pointers lead into the strings of `args`, so every argument has to be added before
    // this point. posix_spawn needs the null at the end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int input[2], output[2];
    if (::pipe(input) != 0) return;
    if (::pipe(output) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The child must not keep the write end of its own input, or it would never see that input
    // end.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    // With -1 the destructor has no process to wait for or kill.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    // The parent has closed its write end by now, so a child that dies early, or never started,
    // gives end of file and port 0 rather than a full wait.
    port_ = read_ready_port(output[0]);
    ::close(output[0]);
    ready_ = port_ != 0;
  }
  ~SmtpServer() {
    if (input_ >= 0) ::close(input_);  // the server ends with its input
    if (pid_ > 0) {
      // Waits up to 200 x 25 ms = 5 s for the server to leave by itself; a waitpid result of 0
      // means it is still running.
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
  // A file that does not exist gives an empty string, not an error.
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
  // The port of the server's "ready PORT" line, or 0 when it ends or stays
  // silent for 20 s first.
  static std::uint16_t read_ready_port(int fd) {
    std::string line;
    pollfd wait{fd, POLLIN, 0};
    // One deadline covers all reads, so a line arriving in pieces cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      char chunk[64];
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return 0;
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return 0;
      line.append(chunk, static_cast<std::size_t>(n));
    }
    std::istringstream words(line);
    std::string ready;
    unsigned port = 0;
    // "ready 40123" gives 40123; another first word or a missing number gives 0, which the
    // constructor takes as not ready.
    return words >> ready >> port && ready == "ready" ? static_cast<std::uint16_t>(port) : 0;
  }

  std::uint16_t port_ = 0;
  std::filesystem::path out_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool ready_ = false;
};

}  // namespace zqv::mail::testing
