// The executable's entry: a role argument makes this process one of the app's
// workers; anything else starts the desktop app.
#include <string>
#include <vector>

#include "apps/desktop/desktop_app.hpp"
#include "apps/desktop/roles.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto* role = zqv::desktop::match_role(args)) return role->entry(args);
  return zqv::desktop::run_desktop(std::vector<std::string>(argv, argv + argc));
}
