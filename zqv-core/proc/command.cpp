/*
 * Works out the environment a command's child receives and the PATH its program is looked up on.
 * Both functions let the last of several equal names in `env` win, so the lookup agrees with what
 * the child sees.
 */
#include "zqv-core/proc/command.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace zqv::proc {

namespace {

// Without a "=", find gives npos and the whole entry counts as the name.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::vector<std::string>> build_environment(const Command& command, const std::vector<std::string>& inherited) {
  std::vector<std::string> entries;
  if (!command.clear_env) {
    for (const auto& entry : inherited) {
      std::string_view name = name_of(entry);
      bool removed = std::find(command.env_remove.begin(), command.env_remove.end(), name) != command.env_remove.end();
      if (!removed) entries.push_back(entry);
    }
  }
  // Removal has already happened, so a name in both `env_remove` and `env` ends up set. Inherited
  // A=1, B=2 with pairs A=3, C=4, C=5 gives A=3, B=2, C=5: a replaced entry keeps its position.
  for (const auto& [name, value] : command.env) {
    if (!valid_name(name)) return fail(fmt::format("invalid environment variable name \"{}\"", name));
    if (value.find('\0') != std::string::npos) {
      return fail(fmt::format("the value of environment variable {} holds a NUL byte", name));
    }
    std::string entry = name + "=" + value;
    auto same = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return name_of(e) == name; });
    if (same != entries.end()) {
      *same = std::move(entry);
    } else {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::optional<std::string> command_search_path(const Command& command) {
  for (auto it = command.env.rbegin(); it != command.env.rend(); ++it) {
    if (it->first == "PATH") return it->second;
  }
  return std::nullopt;
}

}  // namespace zqv::proc
