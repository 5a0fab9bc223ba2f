#pragma once
// dnsmasq answering a test's records on 127.0.0.1, for as long as it lives:
// on a free port, or on a given one (53 inside a network namespace of the
// test's own, where the system's resolver asks it). Names under .test that
// it wasn't given are answered "no such name".

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zqv-core/testing/loopback.hpp"
#include "zqv-core/testing/serving_child.hpp"

extern char** environ;

namespace zqv::test {

inline constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";

class Dnsmasq {
 public:
  // `records`: dnsmasq's own options ("--host-record=public.test,203.0.113.8",
  // "--txt-record=..."). Port 0: a free one.
  Dnsmasq(const std::filesystem::path& work, std::vector<std::string> records, std::uint16_t port = 0)
      : pid_file_(work / "dnsmasq.pid"), records_(std::move(records)) {
    if (port != 0) {
      port_ = start(port) ? port : 0;
    } else {
      port_ = start_on_free_port([&](std::uint16_t picked) { return start(picked); }, SOCK_DGRAM);
    }
  }
  ~Dnsmasq() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;

  bool ready() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  // Runs dnsmasq on `port`; false when it ends first (the port was taken).
  bool start(std::uint16_t port) {
    std::filesystem::remove(pid_file_);
    // No user or group to change to: the test's own, also as the root of a
    // user namespace, which can't take another.
    std::vector<std::string> args{kDnsmasq,
                                  "--keep-in-foreground",
                                  "--no-resolv",
                                  "--no-hosts",
                                  "--bind-interfaces",
                                  "--listen-address=127.0.0.1",
                                  "--port=" + std::to_string(port),
                                  "--user=",
                                  "--group=",
                                  "--pid-file=" + pid_file_.string(),
                                  "--local=/test/"};
    args.insert(args.end(), records_.begin(), records_.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kDnsmasq, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return false;
    }
    // Its pid file is written once it has bound the port (UDP and TCP
    // both); a port that answers before that may be another test's server.
    const bool bound = wait_until_serving(pid_, [&] { return std::filesystem::exists(pid_file_); });
    if (!bound) pid_ = -1;
    return bound;
  }

  std::filesystem::path pid_file_;
  std::vector<std::string> records_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zqv::test
