#pragma once
// Runs one piece of work in a forked child, so that a reader that faults on a
// hostile file, or hangs, ends only its own call: the child has a 4 GiB
// address-space limit (none under AddressSanitizer) and a time limit, and
// hands its answer back on a pipe.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zqv::docs {

// The bytes `work` returned in the child, or none when the child died, was
// killed at `time_limit`, or exited without a whole answer.
std::optional<std::string> run_in_child(const std::function<std::string()>& work, std::chrono::milliseconds time_limit);

}  // namespace zqv::docs
