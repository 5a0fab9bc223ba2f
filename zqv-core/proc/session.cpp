#include "zqv-core/proc/detail/session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "zqv-core/proc/pidfd.hpp"

namespace zqv::proc::detail {

namespace {

// A session whose members keep starting others is ended in rounds; each
// round kills what the one before could not see yet.
constexpr int kSessionRounds = 16;

std::optional<pid_t> process_id(std::string_view name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The session named in /proc/<pid>/stat: "pid (name) state ppid pgrp session ...",
// where the name may hold spaces and parentheses but the fields after it don't.
std::optional<pid_t> session_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  const char* name_end = std::strrchr(buffer, ')');
  if (!name_end) return std::nullopt;
  char state = 0;
  int parent = 0, group = 0, session = 0;
  if (std::sscanf(name_end + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4) return std::nullopt;
  return static_cast<pid_t>(session);
}

// Kills the members of `session` found in one look at /proc that weren't
// killed before; false when there were none.
bool kill_members(pid_t session, std::set<pid_t>& killed) {
  const pid_t self = ::getpid();
  bool found = false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::optional<pid_t> pid = process_id(entry.path().filename().native());
    if (!pid || *pid == self || killed.contains(*pid)) continue;
    // Held by its pidfd before its session is read: still running after the
    // read means the line read was this process's, not a newcomer's.
    Result<PidFd> process = PidFd::open(*pid);
    if (!process || session_of(*pid) != session || process->has_exited()) continue;
    (void)process->send_signal(SIGKILL);
    killed.insert(*pid);
    found = true;
  }
  return found;
}

}  // namespace

void end_session(pid_t session) {
  if (session <= 0) return;
  std::set<pid_t> killed;
  for (int round = 0; round < kSessionRounds && kill_members(session, killed); ++round) {
  }
}

}  // namespace zqv::proc::detail
