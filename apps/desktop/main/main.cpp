// The executable's entry: a role argument makes this process one of the app's
// workers; anything else starts the desktop app from the window module.
#include <string>
#include <vector>

#include "apps/desktop/roles/roles.hpp"
#include "apps/desktop/roles/window_module.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto* role = zqv::desktop::match_role(args)) return role->entry(args);
  return zqv::desktop::start_desktop_app(std::vector<std::string>(argv, argv + argc));
}
