#pragma once
// Start at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<app id>.desktop running this executable.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::shell {

// One argument of a Desktop Entry "Exec" key, quoted the Desktop Entry way
// (double quotes when needed, with " ` $ \ escaped) and with "%" doubled. The
// key file's own escaping is applied by `autostart_entry_text`.
std::string desktop_exec_argument(std::string_view argument);

// The whole entry file for a program and its arguments.
std::string autostart_entry_text(std::string_view name, const std::vector<std::string>& command);

struct AutostartConfig {
  std::string app_id;             // file name without ".desktop"
  std::string app_name;           // the entry's Name
  std::vector<std::string> args;  // passed at login, e.g. {"--hidden"}
  // Variables that choose where the app finds its parts: those set when the
  // entry is written are set again at login, so it starts as it was started.
  std::vector<std::string> carried_env = {};
};

class Autostart {
 public:
  explicit Autostart(AutostartConfig config);

  std::filesystem::path entry_path() const;
  // True when the entry file exists.
  Result<bool> is_enabled() const;
  // Writes the entry for the running executable (replacing an older one),
  // through "env NAME=value" when a carried variable is set.
  Result<void> enable() const;
  // Removes the entry; succeeds when there was none.
  Result<void> disable() const;

 private:
  AutostartConfig config_;
};

}  // namespace zqv::shell
