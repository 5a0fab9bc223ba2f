/*
 * Puts threads with a real-time policy back to the normal one, in this process and, when a name is
 * given, in its direct children whose names begin with it. `drop_in` walks one process's threads
 * in /proc and appends those it changed to a list shared by all the calls, which is then returned.
 * Threads that end meanwhile or can't be changed are left out without an error.
 */
#include "zqv-shell/detail/thread_priority.hpp"

#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace zqv::shell {
namespace {

std::optional<pid_t> number(std::string_view text) {
  pid_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: for "12a" parsing stops at the "a", short of the end, and
  // gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A file that can't be opened gives an empty string, as when the process has just ended.
std::string first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Demotes the real-time threads of `process`, whose folder in /proc is `folder`.
void drop_in(const std::string& folder, pid_t process, std::string process_name, std::vector<DemotedThread>& demoted) {
  // Entries from here on belong to this process. With two already in the list, the loop at the end
  // names index 2 onwards and leaves the first two alone.
  const std::size_t before = demoted.size();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/task", error)) {
    const std::optional<pid_t> tid = number(entry.path().filename().string());
    if (!tid) continue;
    const int policy = sched_getscheduler(*tid);
    if (policy < 0) continue;  // the thread has ended
    // The kernel may add the reset-on-fork flag to the policy it reports, so the flag is masked
    // off before comparing.
    if ((policy & ~SCHED_RESET_ON_FORK) != SCHED_FIFO && (policy & ~SCHED_RESET_ON_FORK) != SCHED_RR) continue;
    // The normal policy accepts no priority but 0; another value makes the call fail.
    const sched_param normal{.sched_priority = 0};
    if (sched_setscheduler(*tid, SCHED_OTHER, &normal) == 0)
      demoted.push_back({*tid, first_line(entry.path().string() + "/comm"), process, {}});
  }
  if (demoted.size() == before) return;
  if (process_name.empty()) process_name = first_line(folder + "/comm");
  for (std::size_t i = before; i < demoted.size(); ++i) demoted[i].process_name = process_name;
}

// The children of this process: each of its threads' (a child is listed
// under the thread that started it).
std::vector<pid_t> children() {
  // Holds direct children only, not their own children. A "children" file that can't be read adds
  // nothing.
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream file(entry.path() / "children");
    pid_t child = 0;
    while (file >> child) found.push_back(child);
  }
  return found;
}

}  // namespace

std::vector<DemotedThread> drop_real_time_threads(std::string_view children_named) {
  std::vector<DemotedThread> demoted;
  drop_in("/proc/self", getpid(), {}, demoted);
  if (children_named.empty()) return demoted;
  for (const pid_t child : children()) {
    const std::string folder = "/proc/" + std::to_string(child);
    const std::string name = first_line(folder + "/comm");
    // The kernel cuts the name to 15 bytes, so a longer prefix matches no child.
    if (!name.starts_with(children_named)) continue;
    drop_in(folder, child, name, demoted);
  }
  return demoted;
}

}  // namespace zqv::shell
