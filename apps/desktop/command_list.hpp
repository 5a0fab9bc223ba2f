#pragma once
// The desktop's own commands as the page sees them: every group of commands
// (each declared beside the code that enters its handlers) joined into one
// list, which the boundary listing shows and the registry holds each
// group's names against.

#include <span>
#include <string_view>

#include "apps/desktop/commands.hpp"

namespace zqv::desktop {

// Every command, by name in byte order.
std::span<const CommandDeclaration> desktop_commands();

// The command of that name (compared byte for byte), or null.
const CommandDeclaration* declared_command(std::string_view name);

}  // namespace zqv::desktop
