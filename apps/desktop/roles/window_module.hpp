#pragma once
// Modules: the desktop app, the roles that need the desktop toolkit, and the
// documents role with its PDF engine live in shared modules beside the
// executable, loaded only when one of them runs. The other tool roles then
// start without loading GTK, WebKit, poppler and cairo, whose libraries cost
// far more than a tool server's whole first reply.

#include <string>
#include <string_view>
#include <vector>

namespace zqv::desktop {

// The desktop app, and the roles that need the desktop toolkit.
inline constexpr std::string_view kWindowModuleFile = "libquorlin-window.so";
// The documents role.
inline constexpr std::string_view kDocumentsModuleFile = "libquorlin-documents.so";
// Each module's one exported function: `int zqv_module_main(int argc, char** argv)`.
inline constexpr std::string_view kModuleEntry = "zqv_module_main";

// Loads the module `file` from the executable's folder and hands it the
// process's arguments, program path first; returns its exit code, or 1 (with
// a log line) when the module can't be loaded.
int run_module(std::string_view file, const std::vector<std::string>& argv);

inline int run_window_module(const std::vector<std::string>& argv) { return run_module(kWindowModuleFile, argv); }

// The desktop app from the window module. When the module can't be loaded
// and the app was updated, the launch path goes back to the version before
// and that version starts in this process instead (see
// apps/desktop/update/app_layout.hpp); otherwise 1 with a log line.
int start_desktop_app(const std::vector<std::string>& argv);

}  // namespace zqv::desktop
