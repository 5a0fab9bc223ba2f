// Entry of the window module (see apps/desktop/roles/window_module.hpp): the
// desktop app, and the roles that need the desktop toolkit.
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/desktop_app.hpp"
#include "zqv-core/base/log.hpp"

extern "C" __attribute__((visibility("default"))) int zqv_module_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() > 1 && args[1] == "--web-render") {
    zqv::log::line("[web-render] ", "couldn't start: not built yet");
    return 1;
  }
  return zqv::desktop::run_desktop(std::move(args));
}
