#pragma once
// Runs one piece of work in a forked child, so that a reader that faults on a
// hostile file, or hangs, ends only its own call: the child has a 4 GiB
// address-space limit (none under AddressSanitizer) and a time limit, and
// hands its answer back on a pipe.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zqv::docs {

// The bytes `work` returned in the child, or none when the child died, was
// killed at `time_limit`, or exited without a whole answer.
std::optional<std::string> run_in_child(const std::function<std::string()>& work, std::chrono::milliseconds time_limit);

// Each piece of work in a child of its own, the children side by side; the
// answers in order, each as run_in_child gives it.
std::vector<std::optional<std::string>> run_in_children(const std::vector<std::function<std::string()>>& works,
                                                        std::chrono::milliseconds time_limit);

}  // namespace zqv::docs
