#pragma once
// The built-in data files are part of the program; one that doesn't read is
// a defect of the build, not a condition to recover from.

#include <string_view>

namespace zqv::runtime {

// Writes `message` (for instance "data/catalog.json is valid") and the
// reader's error to standard error and stops the program.
[[noreturn]] void stop_on_builtin_defect(std::string_view message, std::string_view error);

}  // namespace zqv::runtime
