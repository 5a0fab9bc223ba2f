#pragma once
// Process roles: the first command-line argument can turn the executable into
// one of its own worker processes instead of the desktop app.

#include <span>
#include <string>
#include <string_view>

namespace zqv::desktop {

// `args` is the argument list without the program path.
using RoleEntry = int (*)(std::span<const std::string> args);

struct Role {
  std::string_view argument;  // matched whole and case-sensitively, e.g. "--gateway"
  std::string_view name;      // the bracketed log prefix of the role, e.g. "gateway"
  RoleEntry entry;            // returns the process exit code
};

// The nine roles, in the order they are tested.
std::span<const Role> role_table();

// The role named by the first argument, or null when the desktop app should start.
const Role* match_role(std::span<const std::string> args);

// Entry of the WebAssembly tool host: needs the item name after "--tools".
int tools_role_entry(std::span<const std::string> args);
// Entry of the document tool server.
int documents_role_entry(std::span<const std::string> args);
// Entry of the skills tool server.
int skills_role_entry(std::span<const std::string> args);
// Entry of the image tool server.
int media_role_entry(std::span<const std::string> args);
// Entry of a role served by the window module (it needs the desktop toolkit).
int window_role_entry(std::span<const std::string> args);
// Entry of the follow-ups tool server.
int schedule_role_entry(std::span<const std::string> args);

}  // namespace zqv::desktop
