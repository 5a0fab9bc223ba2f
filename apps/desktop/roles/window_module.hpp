#pragma once
// The window module: the desktop app and every role that needs the desktop
// toolkit live in a shared module beside the executable, loaded only when one
// of them runs. The tool roles then start without loading GTK and WebKit,
// whose libraries cost far more than a tool server's whole first reply.

#include <string>
#include <string_view>
#include <vector>

namespace zqv::desktop {

// File name of the module, looked up in the executable's own folder.
inline constexpr std::string_view kWindowModuleFile = "libquorlin-window.so";
// The module's one exported function: `int zqv_window_main(int argc, char** argv)`.
inline constexpr std::string_view kWindowModuleEntry = "zqv_window_main";

// Loads the module and hands it the process's arguments, program path first;
// returns its exit code, or 1 (with a log line) when the module can't be loaded.
int run_window_module(const std::vector<std::string>& argv);

}  // namespace zqv::desktop
