#include "zqv-core/proc/pidfd.hpp"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "zqv-core/proc/detail/pidfd_calls.hpp"

namespace zqv::proc {

namespace {

std::string ended(pid_t pid) { return fmt::format("process {} has ended", pid); }

}  // namespace

Result<PidFd> PidFd::open(pid_t pid) {
  if (pid <= 0) return fail(fmt::format("{} is not a process id", pid));
  int fd = detail::pidfd_open(pid);
  if (fd < 0) {
    if (errno == ESRCH) return fail(fmt::format("no process with id {}", pid));
    return fail(fmt::format("opening process {}: {}", pid, std::strerror(errno)));
  }
  return PidFd(UniqueFd(fd), pid);
}

bool PidFd::has_exited() const {
  // A pidfd becomes readable when its process ends.
  pollfd entry{fd_.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

Result<void> PidFd::send_signal(int signal) const {
  if (detail::pidfd_send_signal(fd_.get(), signal) == 0) return ok();
  if (errno == ESRCH) return fail(ended(pid_));
  return fail(fmt::format("signalling process {}: {}", pid_, std::strerror(errno)));
}

Result<std::filesystem::path> PidFd::executable() const {
  std::string link = fmt::format("/proc/{}/exe", pid_);
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(link, error);
  // Still alive after the read means the id was still this process's when
  // it was read: an id is only reused once its process is gone.
  if (has_exited()) return fail(ended(pid_));
  if (error) return fail(fmt::format("reading the program of process {}: {}", pid_, error.message()));
  return target;
}

}  // namespace zqv::proc
