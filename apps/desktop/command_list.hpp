#pragma once
// The desktop's own commands as the page sees them: each name with what it
// takes and answers. The registry takes only a declared name, so this is the
// one list of the commands, and the boundary listing shows it. (The
// subsystems register the bodies at start-up, where their state lives.)

#include <span>
#include <string_view>

#include "zqv-core/dispatch/table.hpp"

namespace zqv::desktop {

struct CommandDeclaration {
  std::string_view name;
  dispatch::Mode runs;
  dispatch::About about;
};

// Every command, by name in byte order.
std::span<const CommandDeclaration> desktop_commands();

// The command of that name (compared byte for byte), or null.
const CommandDeclaration* declared_command(std::string_view name);

}  // namespace zqv::desktop
