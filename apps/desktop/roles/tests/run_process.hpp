/*
 * Starts the child with standard input and output on /dev/null and standard error on a pipe, reads
 * that pipe to its end, and then waits for the child.
 */
#pragma once
// Test helper: runs a program with a chosen environment and collects its exit
// code and standard error.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zqv::desktop::testing {

struct ProcessOutcome {
  // Stays -1 when the pipe or the spawn fails, and is -1 too when a signal ended the child.
  int exit_code = -1;
  std::string err;
};

inline ProcessOutcome run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  // args[0] is taken as a path, with no PATH search, so argv must hold at least the program.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ProcessOutcome outcome;
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return outcome;
  }
  // Reading comes before waiting: a child that filled the pipe would block on its write and never
  // exit.
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) outcome.err.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace zqv::desktop::testing
