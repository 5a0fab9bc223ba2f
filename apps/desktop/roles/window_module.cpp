#include "apps/desktop/roles/window_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "apps/desktop/update/app_layout.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/fs/program.hpp"

namespace zqv::desktop {
namespace {

using ModuleMain = int (*)(int, char**);

// The web engine's library by its run-time name, which the window module
// links (set by the build; empty when it couldn't be read).
constexpr std::string_view kWebEngineLibrary = ZQV_WEB_ENGINE_LIBRARY;

std::vector<char*> c_args(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

int report_unloadable(std::string_view file, std::string_view reason) {
  log::line("[quorlin] ", fmt::format("couldn't start: {} can't be loaded: {}", file, reason));
  return 1;
}

// The web engine and the hundred-odd libraries under it, loaded on their own
// just before the window module. Loaded as the module's dependencies, every
// symbol they refer to is searched for along the module's list of libraries,
// its own forty ahead of the engine's; loaded first, along the engine's own
// list, which is ordered for them. The loader's searches for the window fall
// by a quarter (9.5 to 7 million), its time by 15 to 20 ms. The module then
// finds them loaded; should this load fail, the module's own says why.
void load_web_engine() {
  if (kWebEngineLibrary.empty()) return;
  ::dlopen(kWebEngineLibrary.data(), RTLD_LAZY | RTLD_LOCAL);
}

// The module beside this program's own file (never beside the launch path,
// which may already lead to another version), loaded for the life of the
// process: never closed. Lazily bound: the window's two hundred libraries
// would otherwise each resolve every function they might call before the
// first frame (the module itself is linked to bind its own at once).
Result<ModuleMain> load_module(std::string_view file) {
  const std::optional<std::filesystem::path> program = fs::this_program();
  if (!program) return fail("this program's file can't be found");
  const auto path = program->parent_path() / std::string(file);
  if (file == kWindowModuleFile) load_web_engine();
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (module == nullptr) return fail(std::string(::dlerror()));
  const auto entry = reinterpret_cast<ModuleMain>(::dlsym(module, std::string(kModuleEntry).c_str()));
  if (entry == nullptr) return fail(std::string(::dlerror()));
  return entry;
}

int call_module(ModuleMain entry, const std::vector<std::string>& argv) {
  std::vector<char*> args = c_args(argv);
  return entry(static_cast<int>(argv.size()), args.data());
}

// Returns only when there is no version to go back to, or it can't be run.
void go_back_to_previous_version(const std::vector<std::string>& argv) {
  const std::optional<std::filesystem::path> program = fs::this_program();
  if (!program) return;
  Result<std::optional<std::filesystem::path>> back = update::go_back_to_previous_version(*program);
  if (!back) {
    log::line("[quorlin] ", "couldn't go back to the version before: " + back.error().message());
    return;
  }
  if (!*back) return;
  log::line("[quorlin] ", "this version can't start; starting the version before");
  std::vector<char*> args = c_args(argv);
  ::execv((*back)->c_str(), args.data());
  log::line("[quorlin] ", fmt::format("couldn't start {}: {}", (*back)->string(), std::strerror(errno)));
}

}  // namespace

int run_module(std::string_view file, const std::vector<std::string>& argv) {
  Result<ModuleMain> entry = load_module(file);
  if (!entry) return report_unloadable(file, entry.error().message());
  return call_module(*entry, argv);
}

int start_desktop_app(const std::vector<std::string>& argv) {
  Result<ModuleMain> entry = load_module(kWindowModuleFile);
  if (entry) return call_module(*entry, argv);
  report_unloadable(kWindowModuleFile, entry.error().message());
  go_back_to_previous_version(argv);
  return 1;
}

}  // namespace zqv::desktop
