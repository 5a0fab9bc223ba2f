#pragma once
// The desktop app: window, tray, quick-ask box and services.

#include <string>
#include <vector>

namespace zqv::desktop {

// Runs the desktop app until it exits; returns the process exit code.
// `args` is the process's argument list, program path first.
int run_desktop(std::vector<std::string> args);

}  // namespace zqv::desktop
