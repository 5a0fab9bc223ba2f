#pragma once
// A child process's standard input and output as the hub's ServerInput and
// ServerOutput: writes queued without blocking, output read line by line.

#include <memory>

#include "zqv-core/proc/pipe.hpp"
#include "zqv-core/proc/stdin_writer.hpp"
#include "zqv-hub/launcher.hpp"

namespace zqv::hub {

std::unique_ptr<ServerInput> pipe_input(proc::StdinWriter writer);
std::unique_ptr<ServerOutput> pipe_output(proc::Pipe pipe);

}  // namespace zqv::hub
