#include "zqv-shell/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "zqv-core/fs/program.hpp"

namespace zqv::shell {

namespace {

namespace fs = std::filesystem;

fs::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".config";
}

}  // namespace

Autostart::Autostart(AutostartConfig config) : config_(std::move(config)) {}

fs::path Autostart::entry_path() const { return config_home() / "autostart" / (config_.app_id + ".desktop"); }

Result<bool> Autostart::is_enabled() const {
  std::error_code ec;
  bool exists = fs::exists(entry_path(), ec);
  if (ec) return fail("can't check " + entry_path().string() + ": " + ec.message());
  return exists;
}

Result<void> Autostart::enable() const {
  // The launch path: an update replaces what it points to, never the path.
  std::optional<fs::path> exe = zqv::fs::launch_program();
  if (!exe) return fail("can't find this program's path");
  std::error_code ec;
  std::vector<std::string> command;
  for (const std::string& name : config_.carried_env) {
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) continue;
    if (command.empty()) command.push_back("env");
    command.push_back(name + "=" + value);
  }
  command.push_back(exe->string());
  command.insert(command.end(), config_.args.begin(), config_.args.end());
  std::string text = autostart_entry_text(config_.app_name, command);

  fs::path path = entry_path();
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("can't create " + path.parent_path().string() + ": " + ec.message());
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return fail("can't write " + temp.string());
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("can't write " + path.string() + ": " + ec.message());
  }
  return {};
}

Result<void> Autostart::disable() const {
  std::error_code ec;
  fs::remove(entry_path(), ec);
  if (ec) return fail("can't remove " + entry_path().string() + ": " + ec.message());
  return {};
}

}  // namespace zqv::shell
