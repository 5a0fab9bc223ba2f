// The "--web-render" role alone, as the window module runs it, without the
// rest of the desktop app: for the real-renderer check.
#include <string>
#include <vector>

#include "zqv-web-render/renderer.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "--web-render") args.erase(args.begin());
  return zqv::web_render::web_render_main(args);
}
