#pragma once
// A handle on a process that stays bound to that very process: once it has
// ended, signals through the handle fail instead of reaching whatever new
// process got the same id. Used to deal with processes we did not start
// (a server left over from an earlier run, found through its pid file).

#include <sys/types.h>

#include <filesystem>

#include "zqv-core/base/result.hpp"
#include "zqv-core/proc/unique_fd.hpp"

namespace zqv::proc {

class PidFd {
 public:
  // Fails when no process has this id.
  static Result<PidFd> open(pid_t pid);

  pid_t pid() const { return pid_; }
  int fd() const { return fd_.get(); }

  // True once the process has ended (even when nobody has reaped it yet).
  bool has_exited() const;

  // Fails when the process has ended.
  Result<void> send_signal(int signal) const;

  // The program the process runs, from /proc/<pid>/exe, checked to belong to
  // this process and not to a successor with the same id.
  Result<std::filesystem::path> executable() const;

 private:
  PidFd(UniqueFd fd, pid_t pid) : fd_(std::move(fd)), pid_(pid) {}

  UniqueFd fd_;
  pid_t pid_ = 0;
};

}  // namespace zqv::proc
