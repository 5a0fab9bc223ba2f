// Entry of the window module (see apps/desktop/roles/window_module.hpp): the
// desktop app, and the roles that need the desktop toolkit.
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/desktop_app.hpp"
#include "zqv-web-render/renderer.hpp"

extern "C" __attribute__((visibility("default"))) int zqv_module_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() > 1 && args[1] == "--web-render")
    return zqv::web_render::web_render_main(std::vector<std::string>(args.begin() + 2, args.end()));
  return zqv::desktop::run_desktop(std::move(args));
}
