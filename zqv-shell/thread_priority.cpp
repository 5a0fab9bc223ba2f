#include "zqv-shell/detail/thread_priority.hpp"

#include <sched.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zqv::shell {
namespace {

std::string thread_name(pid_t tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::vector<DemotedThread> drop_real_time_threads() {
  std::vector<DemotedThread> demoted;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string id = entry.path().filename().string();
    pid_t tid = 0;
    if (std::from_chars(id.data(), id.data() + id.size(), tid).ec != std::errc()) continue;
    const int policy = sched_getscheduler(tid);
    if (policy < 0) continue;  // the thread has ended
    if ((policy & ~SCHED_RESET_ON_FORK) != SCHED_FIFO && (policy & ~SCHED_RESET_ON_FORK) != SCHED_RR) continue;
    const sched_param normal{.sched_priority = 0};
    if (sched_setscheduler(tid, SCHED_OTHER, &normal) == 0) demoted.push_back({tid, thread_name(tid)});
  }
  return demoted;
}

}  // namespace zqv::shell
