#pragma once
// A child process's standard input and output as the hub's ServerInput and
// ServerOutput: writes queued without blocking, output read line by line.

#include <memory>

#include "zqv-core/base/result.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-hub/launcher.hpp"

namespace zqv::hub {

struct ChildPipes {
  std::unique_ptr<ServerInput> input;
  std::unique_ptr<ServerOutput> output;
};

// Takes both from a child spawned with its standard input and output piped.
Result<ChildPipes> take_child_pipes(proc::Child& child);

}  // namespace zqv::hub
