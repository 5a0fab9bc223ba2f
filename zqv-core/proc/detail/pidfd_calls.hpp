#pragma once
// pidfd system calls. Called directly: glibc 2.36's <sys/pidfd.h> declares
// its wrappers without C linkage, so C++ code can't link against them.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace zqv::proc::detail {

inline int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace zqv::proc::detail
