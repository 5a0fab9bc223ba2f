/*
 * Works out the app's folders from environment variables, the user's home and one recorded path.
 * Most lookups try an override variable first and fall back to a default built on another lookup
 * here. The recorded app data folder is the only shared state: once set, it wins over the agent
 * home in app_data_dir.
 */
#include "apps/desktop/folders/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "zqv-core/fs/program.hpp"

namespace zqv::desktop {

namespace fs = std::filesystem;

namespace {

// Written at most once, never freed: readers take no lock and never block.
std::atomic<const fs::path*> recorded_app_dir{nullptr};

// HOME comes first, then the password database. The entry's strings lie in the local buffer, so
// the path is copied out before returning.
std::optional<fs::path> user_home() {
  if (auto home = env_value("HOME")) return fs::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// An error, such as a folder that can't be searched, counts as "not there" instead of throwing.
bool exists_quietly(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

Result<fs::path> agent_home_root() {
  if (auto home = env_value("ZQV_HOME")) return fs::path(*home);
  auto home = user_home();
  if (!home) return fail("no home directory");
  return *home / ".marrowby";
}

Result<fs::path> app_data_dir() {
  // The acquire load pairs with the exchange in record_app_data_dir, so a reader that sees the
  // pointer also sees the finished path.
  if (const fs::path* recorded = recorded_app_dir.load(std::memory_order_acquire)) return *recorded;
  ZQV_TRY(fs::path home, agent_home_root());
  return home / "app";
}

void record_app_data_dir(fs::path dir) {
  auto* candidate = new fs::path(std::move(dir));
  const fs::path* expected = nullptr;
  // Succeeds only while the pointer is still null. A later caller deletes its own candidate, which
  // no reader has seen.
  if (!recorded_app_dir.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) {
    delete candidate;
  }
}

Result<fs::path> role_app_dir() {
  if (auto dir = env_value("ZQV_APP_DIR")) return fs::path(*dir);
  return app_data_dir();
}

Result<fs::path> earlier_app_dir() {
  // XDG: a relative XDG_DATA_HOME is invalid and is ignored.
  if (auto data = env_value("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) {
    return fs::path(*data) / kAppId;
  }
  auto home = user_home();
  if (!home) return fail("no home directory");
  return *home / ".local" / "share" / kAppId;
}

// An executable in "/usr/bin" gets the app's folder under "/usr/share" if that exists; otherwise
// its own folder is the answer. The error code keeps is_directory from throwing.
fs::path resources_dir_for(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (folder.filename() == "bin") {
    fs::path installed = folder.parent_path() / "share" / "quorlin";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed;
  }
  return folder;
}

std::optional<fs::path> resources_dir() {
  // The launch path's folder: an updated app's helpers stay beside the link
  // it is started through, not in the folder of one version.
  std::optional<fs::path> launch = zqv::fs::launch_program();
  if (!launch) return std::nullopt;
  return resources_dir_for(*launch);
}

fs::path runtime_programs_dir(const std::optional<fs::path>& resources) {
  if (auto dir = env_value("ZQV_RUNTIME_DIR")) return fs::path(*dir);
  if (resources) return *resources / "runtime";
  return {};
}

// The new folder is checked first, so it wins when both hold settings, and it is also the answer
// when neither does.
fs::path choose_app_data_dir(const fs::path& agent_home, const std::optional<fs::path>& earlier) {
  fs::path candidate = agent_home / "app";
  if (exists_quietly(candidate / "settings.json")) return candidate;
  if (earlier && exists_quietly(*earlier / "settings.json")) return *earlier;
  return candidate;
}

}  // namespace zqv::desktop
