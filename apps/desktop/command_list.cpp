/*
 * Joins the command groups of all subsystems into one sorted list and looks commands up in it by
 * name. The list is built once, at first use, and then shared, so spans and pointers into it stay
 * valid until the process ends.
 */
#include "apps/desktop/command_list.hpp"

#include <algorithm>
#include <vector>

#include "apps/desktop/app_commands.hpp"
#include "apps/desktop/gateway_service.hpp"
#include "apps/desktop/mail_service.hpp"
#include "apps/desktop/media.hpp"
#include "apps/desktop/pickers.hpp"
#include "apps/desktop/runtime_service.hpp"
#include "apps/desktop/schedule_service.hpp"
#include "apps/desktop/update_service.hpp"
#include "zqv-hub/relay_commands.hpp"

namespace zqv::desktop {
namespace {

// A new group must be added to this list, or the registry ends the process when the group is
// entered. The sort is what lets `declared_command` search by halves; duplicate names are not
// removed.
std::vector<CommandDeclaration> joined() {
  std::vector<CommandDeclaration> list;
  for (std::span<const CommandDeclaration> group :
       {app_command_list(), prefs_command_list(), picker_command_list(), media_command_list(), runtime_command_list(),
        mail_command_list(), schedule_command_list(), gateway_command_list(), update_command_list(),
        hub::relay_command_list()})
    list.insert(list.end(), group.begin(), group.end());
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return list;
}

}  // namespace

std::span<const CommandDeclaration> desktop_commands() {
  static const std::vector<CommandDeclaration> list = joined();
  return list;
}

const CommandDeclaration* declared_command(std::string_view name) {
  const auto list = desktop_commands();
  // Finds the first name not less than the one asked for, which may be a longer one: "quit" can
  // land on "quit_app". Hence the test for equality below.
  auto at =
      std::lower_bound(list.begin(), list.end(), name, [](const auto& c, std::string_view n) { return c.name < n; });
  return at != list.end() && at->name == name ? &*at : nullptr;
}

}  // namespace zqv::desktop
