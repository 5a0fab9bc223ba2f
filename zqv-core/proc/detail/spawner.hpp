#pragma once
// The one thread that starts every child (see spawner.cpp for why).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::proc::detail {

struct LaunchPlan {
  std::string path;  // absolute path of the program
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  std::optional<std::string> cwd;
  int stdio[3] = {-1, -1, -1};  // descriptors for 0, 1, 2 in the child; -1 keeps ours
  bool new_session = false;     // the child calls setsid()
};

struct Launched {
  pid_t pid;
  int pidfd;  // owned by the caller
};

// Starts the process on the spawner thread and returns once it runs the
// program (or failed to).
Result<Launched> launch(const LaunchPlan& plan);

// Takes over an unreaped child's pidfd; the spawner thread reaps the child
// when it ends and closes the pidfd.
void adopt_orphan(int pidfd);

}  // namespace zqv::proc::detail
