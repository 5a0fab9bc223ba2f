#pragma once
// What to start: program, arguments, environment, working folder and what
// becomes of the three standard streams.
//
//   Command cmd{.program = "llama-server", .args = {"--port", "8080"}};
//   cmd.out = cmd.err = Stdio::Pipe;
//   cmd.env.emplace_back("LLAMA_API_KEY", key);

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::proc {

enum class Stdio {
  Inherit,  // the child shares ours
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the Child hands out
};

struct Command {
  // A path, or a bare name looked up on PATH (the child's PATH when `env`
  // sets one, else ours).
  std::string program = {};
  // The arguments after argv[0], each passed as one word, unquoted.
  std::vector<std::string> args = {};
  // argv[0]; the program as given when unset.
  std::optional<std::string> arg0 = {};

  // Start from an empty environment instead of a copy of ours.
  bool clear_env = false;
  // Removed from the inherited environment.
  std::vector<std::string> env_remove = {};
  // Set on top, in order; a name already present is replaced.
  std::vector<std::pair<std::string, std::string>> env = {};

  // The child's working folder; ours when unset.
  std::optional<std::filesystem::path> cwd = {};

  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;

  // Kill the process (SIGKILL) when its Child handle is destroyed while it
  // still runs. Either way a dropped child is reaped, never left a zombie.
  bool kill_on_drop = true;

  // Start the child as the leader of a session of its own, and kill what is
  // left in that session once the child has ended or is killed on drop: a
  // program whose children may outlive it takes them along, even those it
  // put in process groups of their own.
  bool own_session = false;
};

// The child's environment as "NAME=value" entries: `inherited` (unless
// cleared) without the removed names, with the command's pairs set on top.
// Fails on a name that is empty or holds "=" or a NUL, and on a value with a NUL.
Result<std::vector<std::string>> build_environment(const Command& command, const std::vector<std::string>& inherited);

// The PATH the program is looked up on: the command's own when it sets one.
std::optional<std::string> command_search_path(const Command& command);

}  // namespace zqv::proc
